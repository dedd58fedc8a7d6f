// The update service client against the fake service: latest versions, update information, recommendations.
#include <gtest/gtest.h>

#include <string>

#include "net_test_support.h"
#include "updater/net/service_facade.h"

namespace {

using nettest::text_answer;

const char versions_body[] = "<versions version=\"1.0\"><official value=\"2.1\"/><beta value=\"2.2b\"/></versions>";
const char update_body[] =
    "<update version=\"1.0\"><status value=\"ok\"/><download value=\"http://h/Kavrin_setup.exe\"/>"
    "<baseurl value=\"http://h/packages/\"/><date value=\"2024-05-01\"/></update>";

// Each test gets a new fixture object, so the facade starts with no latest versions and no stored
// answers; it is built with version "1.0", client "client-7" and the fake service's base address.
class ServiceFacadeTest : public nettest::ServiceTest {
 protected:
  ServiceFacade facade{"1.0", "client-7", service.baseUrl()};
};

TEST_F(ServiceFacadeTest, LatestVersionsAskedWithClientAndVersion) {
  // A script maps a route to its list of answers, and each request to that route takes the next
  // one. Here one `/version/` request gets `versions_body`.
  ASSERT_TRUE(service.script(R"({"/version/": [)" + text_answer(versions_body) + "]}"));
  facade.fetchLatestVersions();
  EXPECT_TRUE(facade.serviceAnswered());
  EXPECT_EQ(facade.latestVersion(0), "2.1");
  EXPECT_EQ(facade.latestVersion(1), "2.2b");
  // Index 0 is the official text and 1 the beta text. Any other index yields an empty text, not an
  // error.
  EXPECT_EQ(facade.latestVersion(2), "");
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/version/");
  // The query carries exactly two fields, in this order: the client text and the facade's own
  // version.
  EXPECT_EQ(requests[0].fieldNames(), "C,V");
  EXPECT_EQ(requests[0].field("C"), "client-7");
  EXPECT_EQ(requests[0].field("V"), "1.0");
  EXPECT_EQ(requests[0].agent, "Kavrin");
}

TEST_F(ServiceFacadeTest, LatestVersionsUnanswered) {
  struct Row {
    const char* name;
    std::string answers;
  };
  const Row rows[] = {
      {"no service answer", R"([{"fault": "close"}])"},
      {"error status", "[" + text_answer(versions_body, 503) + "]"},
      {"empty body", "[" + text_answer("") + "]"},
      {"other root", "[" + text_answer("<html><body>portal</body></html>") + "]"},
      {"version text that is a path", "[" + text_answer("<versions><official value=\"../x\"/></versions>") + "]"},
      // Two version texts never need more than a few hundred bytes; the answer's cap is 16 KiB.
      {"answer above its cap", "[" + text_answer(versions_body + std::string(16 * 1024, ' ')) + "]"},
  };
  // The same facade serves every row, and each row scripts a new answer. Each failure must leave
  // `serviceAnswered()` false and both version texts empty.
  for (const Row& row : rows) {
    ASSERT_TRUE(service.script(R"({"/version/": )" + row.answers + "}"));
    facade.fetchLatestVersions();
    EXPECT_FALSE(facade.serviceAnswered()) << row.name;
    EXPECT_EQ(facade.latestVersion(0), "") << row.name;
    EXPECT_EQ(facade.latestVersion(1), "") << row.name;
  }
}

// `/update/` answers in turn with a closed connection, then a 500 whose body has another answer
// version, then `update_body`. The facade must retry past both failures and read only the third
// answer.
TEST_F(ServiceFacadeTest, UpdateInfoUsesOnlyTheThirdAnswerAfterTwoFailures) {
  ASSERT_TRUE(service.script(R"({"/version/": [)" + text_answer(versions_body) + R"(], "/update/": [)" +
                             R"({"fault": "close"}, )" + text_answer("<update version=\"1.1\"/>", 500) + ", " +
                             text_answer(update_body) + "]}"));
  facade.fetchLatestVersions();
  UpdateInfo info;
  // Channel 1 makes the query carry the beta text "2.2b" from the earlier version fetch instead of
  // the official "2.1".
  info.channel = 1;
  info.language = "German";
  info.update_url = service.url("update/");
  ASSERT_TRUE(facade.requestUpdateInfo(info));
  // Had the 500 body been read, its version "1.1" would have set deny to "1", as
  // `OtherVersionIsARefusal` shows for the answer reader.
  EXPECT_EQ(info.deny, "");  // the 500 answer's other version was not read
  EXPECT_EQ(info.download, "http://h/Kavrin_setup.exe");
  EXPECT_EQ(info.baseurl, "http://h/packages/");
  EXPECT_EQ(info.status, "ok");
  EXPECT_TRUE(nettest::LogCapture::instance().contains("Get update info start"));
  EXPECT_TRUE(nettest::LogCapture::instance().contains("Base url: http://h/packages/"));

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 4u);
  // Request 0 is the `/version/` query, so the three update attempts are requests 1 to 3, and each
  // carries the same four fields.
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(requests[i].path, "/update/");
    EXPECT_EQ(requests[i].fieldNames(), "C,V,L,S");
    EXPECT_EQ(requests[i].field("V"), "2.2b");  // the beta channel's version
    EXPECT_EQ(requests[i].field("L"), "German");
    EXPECT_EQ(requests[i].field("S"), "");
  }
}

TEST_F(ServiceFacadeTest, UpdateInfoWithoutUsableAnswerChangesNothing) {
  // Two scripts: a closed connection, then an empty 200 body. Neither gives a usable answer, so
  // `requestUpdateInfo` returns false and leaves the caller's fields as they were.
  for (const std::string& answers : {std::string(R"([{"fault": "close"}])"), "[" + text_answer("") + "]"}) {
    ASSERT_TRUE(service.script(R"({"/update/": )" + answers + "}"));
    UpdateInfo info;
    info.update_url = service.url("update/");
    info.download = "kept";
    EXPECT_FALSE(facade.requestUpdateInfo(info)) << answers;
    EXPECT_EQ(info.download, "kept");
  }
  // Scripting clears the request log, so this count covers only the empty-body script. That answer
  // ends the attempts, whereas a closed connection is tried again.
  EXPECT_EQ(service.requests().size(), 1u);  // an empty answer is an answer: one attempt
}

// The fixture points the facade's ad folder at `adPixtureTemp/` inside the test's folder and
// registers slot 2 with the recommend route. Both happen before any `findRecommendation` call.
class RecommendationTest : public nettest::ServiceTest {
 protected:
  void SetUp() override {
    nettest::ServiceTest::SetUp();
    ad_folder = folderText() + "adPixtureTemp/";
    facade.setAdTarget(ad_folder, "English");
    facade.addRecommendSlot(2, service.url("recommend/"));
  }
  // Wraps the inner elements in a root with answer version "1.0", the version the recommend reader
  // accepts.
  std::string answer(const std::string& inner) {
    return text_answer("<recommend version=\"1.0\">" + inner + "</recommend>");
  }
  ServiceFacade facade{"1.0", "client-7", service.baseUrl()};
  std::string ad_folder;
};

TEST_F(RecommendationTest, PictureFetchedOnceIntoTheAdFolder) {
  const std::string picture = service.url("pics/ad.png");
  // The picture route serves 700 generated bytes from seed 9. The file written must match them
  // byte for byte.
  ASSERT_TRUE(service.script(R"({"/recommend/": [)" +
                             answer("<img>" + picture + "</img><url>https://shop/x</url><title>Offer</title>") +
                             R"(], "/pics/ad.png": [{"size": 700, "seed": 9}]})"));
  RecommendItem item;
  item.id = 2;
  ASSERT_TRUE(facade.findRecommendation(item));
  EXPECT_EQ(item.image_url, picture);
  EXPECT_EQ(item.link_url, "https://shop/x");
  EXPECT_EQ(item.title, "Offer");
  // The local file takes the last name of the image address inside the ad folder:
  // `.../pics/ad.png` gives `ad_folder + "ad.png"`.
  EXPECT_EQ(item.local_image_path, ad_folder + "ad.png");
  EXPECT_EQ(nettest::read_file(item.local_image_path), zovtest::generated_bytes(700, 9));
  EXPECT_TRUE(nettest::LogCapture::instance().contains("connect 0 : 2:1"));

  RecommendItem again;
  again.id = 2;
  // The slot already holds an answer with a picture, so no request is made. The two logged
  // requests are the first recommend query and the picture.
  ASSERT_TRUE(facade.findRecommendation(again));  // answered slot: no new request
  EXPECT_EQ(again.local_image_path, item.local_image_path);
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The recommend query sends its four fields in this order.
  EXPECT_EQ(requests[0].fieldNames(), "client,id,lang,version");
  EXPECT_EQ(requests[0].field("id"), "2");
  EXPECT_EQ(requests[0].field("lang"), "English");
  EXPECT_EQ(requests[0].field("version"), "1.0");

  // A picture already in the folder is used without a download.
  ServiceFacade second("1.0", "client-7", service.baseUrl());
  second.setAdTarget(ad_folder, "English");
  second.addRecommendSlot(2, service.url("recommend/"));
  RecommendItem third;
  third.id = 2;
  ASSERT_TRUE(second.findRecommendation(third));
  EXPECT_EQ(third.local_image_path, ad_folder + "ad.png");
  EXPECT_EQ(service.requests().size(), 3u);
}

TEST_F(RecommendationTest, UnusableAnswersAreNotUsed) {
  struct Row {
    const char* name;
    std::string inner;
  };
  // Each row must be refused as a whole: an image name of "..", an image address without a file
  // name, and links that are not http or https.
  const Row rows[] = {
      {"image name climbs out", "<img>http://h/pics/..</img>"},
      {"image address ends in a slash", "<img>http://h/pics/</img>"},
      {"link is no web address", "<img>http://h/p.png</img><url>javascript:alert(1)</url>"},
      {"link to a file", "<url>file:///etc/passwd</url>"},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(service.script(R"({"/recommend/": [)" + answer(row.inner) + "]}"));
    RecommendItem item;
    item.id = 2;
    EXPECT_FALSE(facade.findRecommendation(item)) << row.name;
    EXPECT_EQ(item.image_url, "") << row.name;
    EXPECT_EQ(item.link_url, "") << row.name;
    EXPECT_EQ(item.local_image_path, "") << row.name;
  }
}

TEST_F(RecommendationTest, FailedPictureLeavesNoFile) {
  // Only the recommend route is scripted, so `gone.png` is not found. The answer still counts, but
  // no file may be left behind.
  ASSERT_TRUE(service.script(R"({"/recommend/": [)" + answer("<img>" + service.url("gone.png") + "</img>") + ", " +
                             answer("<title>No picture</title>") + "]}"));
  RecommendItem item;
  item.id = 2;
  EXPECT_TRUE(facade.findRecommendation(item));  // answered, but the picture is missing (404)
  EXPECT_EQ(item.local_image_path, "");
  EXPECT_FALSE(std::filesystem::exists(ad_folder + "gone.png"));

  RecommendItem other;
  other.id = 3;
  // Only slot 2 was registered, so id 3 finds nothing.
  EXPECT_FALSE(facade.findRecommendation(other));  // no such slot
}

TEST_F(RecommendationTest, AnswerWithoutImageIsAskedAgain) {
  ASSERT_TRUE(service.script(R"({"/recommend/": [)" + answer("<title>Later</title>") + "]}"));
  RecommendItem item;
  item.id = 2;
  EXPECT_TRUE(facade.findRecommendation(item));
  EXPECT_EQ(item.title, "Later");
  // An answer without an image is not kept for the slot, so the second call asks the service
  // again. Compare this with the picture case above, which makes one request.
  EXPECT_TRUE(facade.findRecommendation(item));
  EXPECT_EQ(service.requests().size(), 2u);
}

}  // namespace
