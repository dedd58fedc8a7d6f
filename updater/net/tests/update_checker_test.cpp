// UpdateChecker against the fake service: channel choice, byte-wise comparison, refusal and failed answers.
#include <gtest/gtest.h>

#include <string>

#include "install/update_config.h"
#include "net_test_support.h"
#include "updater/net/update_checker.h"

namespace {

using nettest::text_answer;

// An empty text leaves its element out of the answer, so "" below means that channel is not
// offered at all.
std::string versions(const std::string& official, const std::string& beta) {
  std::string body = "<versions version=\"1.0\">";
  if (!official.empty()) body += "<official value=\"" + official + "\"/>";
  if (!beta.empty()) body += "<beta value=\"" + beta + "\"/>";
  return text_answer(body + "</versions>");
}

const char update_body[] =
    "<update version=\"1.0\"><download value=\"http://h/setup.exe\"/><baseurl value=\"http://h/pk/\"/>"
    "<changes><![CDATA[<line>New</line><line>Fix</line>]]></changes><deny value=\"0\"/></update>";

// Each test sets the current version "2.0", the client and the language, and points the
// configuration at the fake service.
class UpdateCheckerTest : public nettest::ServiceTest {
 protected:
  void SetUp() override {
    nettest::ServiceTest::SetUp();
    config.current_version = "2.0";
    config.client_type = "client-7";
    config.language_name = "English";
    config.service_url = service.baseUrl();
  }
  // Number of update-information requests the service received.
  int updateRequests() {
    int count = 0;
    // A bool adds 0 or 1, so only `/update/` requests are counted, and `/version/` or picture
    // requests are skipped.
    for (const auto& request : service.requests()) count += request.path == "/update/";
    return count;
  }
  UpdateConfig config{"unused/update_config.xml"};
};

TEST_F(UpdateCheckerTest, ChannelChoiceAndComparison) {
  struct Row {
    const char* official;
    const char* beta;
    bool allow_beta;
    const char* current;
    const char* type;  // chosen channel label; "" when none is chosen
    bool newer;
    const char* latest;  // the version text the check settles on
  };
  const Row rows[] = {
      {"2.0", "2.0", true, "1.0", "Beta", true, "2.0"},  // equal texts: official <= beta
      {"2.1", "2.0.9", true, "1.0", "Official", true, "2.1"},
      {"2.1", "2.2", true, "1.0", "Beta", true, "2.2"},
      {"2.1", "2.2", false, "1.0", "Official", true, "2.1"},
      {"", "2.2", true, "1.0", "Beta", true, "2.2"},
      {"", "", true, "1.0", "Beta", false, "1.0"},  // empty candidate: not newer, latest = current
      {"", "2.2", false, "1.0", "", false, ""},     // no official text and no beta allowed: nothing chosen
      {"10.0.0.1", "", false, "9.9.9.9", "Official", false, "9.9.9.9"},  // byte order, not numbers
      {"1.0.1", "", false, "1.0", "Official", true, "1.0.1"},            // a longer text with the same start
      {"1.0", "", false, "1.0", "Official", false, "1.0"},
      {"2.0\xC3\xA9", "", false, "2.0z", "Official", true, "2.0\xC3\xA9"},  // bytes compared unsigned
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(service.script(R"({"/version/": [)" + versions(row.official, row.beta) + R"(], "/update/": [)" +
                               text_answer(update_body) + "]}"));
    config.allow_beta = row.allow_beta;
    config.current_version = row.current;
    // Cleared each row, so the check below sees only this row's write. The base address from
    // `update_body` is stored only when update information was fetched.
    config.base_url.clear();
    UpdateChecker checker(&config);
    checker.checkForUpdate();
    const std::string what = std::string(row.official) + " / " + row.beta + " / " + row.current;
    EXPECT_TRUE(checker.checkOk()) << what;
    EXPECT_EQ(checker.hasNewVersion(), row.newer) << what;
    std::string label, changes, version;
    checker.versionType(label);
    checker.changesAndVersion(changes, version);
    EXPECT_EQ(label, row.type) << what;
    EXPECT_EQ(version, row.latest) << what;
    // Update information is asked for only when the chosen version is newer than the current one.
    EXPECT_EQ(updateRequests(), row.newer ? 1 : 0) << what;
    EXPECT_EQ(config.base_url, row.newer ? "http://h/pk/" : "") << what;
  }
}

TEST_F(UpdateCheckerTest, NewerVersionFetchesUpdateInformation) {
  ASSERT_TRUE(service.script(R"({"/version/": [)" + versions("2.1", "") + R"(], "/update/": [)" +
                             text_answer(update_body) + "]}"));
  // With beta off, the official "2.1" is compared with the current "2.0" set in `SetUp` and found
  // newer.
  config.allow_beta = false;
  UpdateChecker checker(&config);
  checker.checkForUpdate();
  EXPECT_TRUE(checker.checkOk());
  EXPECT_TRUE(checker.hasNewVersion());
  EXPECT_TRUE(checker.updateAllowed());
  std::string url, changes, version;
  checker.downloadUrl(url);
  EXPECT_EQ(url, "http://h/setup.exe");
  checker.changesAndVersion(changes, version);
  EXPECT_EQ(version, "2.1");
  EXPECT_NE(changes.find("font-weight:bold;\">New</p>"), std::string::npos);
  EXPECT_EQ(config.download_url, "http://h/setup.exe");
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The update query carries the version found newer, not the current version.
  EXPECT_EQ(requests[1].field("V"), "2.1");
  EXPECT_EQ(requests[1].field("L"), "English");
  EXPECT_EQ(requests[1].field("C"), "client-7");
}

TEST_F(UpdateCheckerTest, RefusalsAndFailures) {
  struct Row {
    const char* name;
    std::string version_answers;
    std::string update_answers;
    bool check_ok;
    bool newer;
    bool allowed;
  };
  // A deny of "1" and an answer version other than "1.0" both end as refusals, and the check
  // itself counts as done. A failed version query or failed update information leaves `checkOk`
  // false, and the update still counts as allowed.
  const Row rows[] = {
      {"refused", "[" + versions("2.1", "") + "]", "[" + text_answer("<u version=\"1.0\"><deny value=\"1\"/></u>") + "]",
       true, false, false},
      {"wrong answer version", "[" + versions("2.1", "") + "]", "[" + text_answer("<u version=\"2.0\"/>") + "]",
       true, false, false},
      {"no answer to the version query", R"([{"fault": "close"}])", "[" + text_answer(update_body) + "]", false,
       false, true},
      {"update information fails three times", "[" + versions("2.1", "") + "]",
       "[" + text_answer("busy", 503) + "]", false, true, true},
      {"update information without root", "[" + versions("2.1", "") + "]", "[" + text_answer("") + "]", false, true,
       true},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(service.script(R"({"/version/": )" + row.version_answers + R"(, "/update/": )" + row.update_answers +
                               "}"));
    config.allow_beta = false;
    UpdateChecker checker(&config);
    checker.checkForUpdate();
    EXPECT_EQ(checker.checkOk(), row.check_ok) << row.name;
    EXPECT_EQ(checker.hasNewVersion(), row.newer) << row.name;
    EXPECT_EQ(checker.updateAllowed(), row.allowed) << row.name;
  }
}

TEST_F(UpdateCheckerTest, WithoutConfiguration) {
  // Without a configuration, the checker answers with these defaults and finds no ad.
  UpdateChecker checker(nullptr);
  EXPECT_TRUE(checker.allowBeta());
  EXPECT_EQ(checker.languageName(), "");
  EXPECT_FALSE(checker.isNewerVersion("9.9"));
  checker.requestAdPicture();
  RecommendItem item;
  item.id = 2;
  EXPECT_FALSE(checker.findAd(item));
}

TEST_F(UpdateCheckerTest, LongVersionsComparedInFull) {
  // The checker is built before `current_version` changes, yet the comparison uses the new value,
  // so it reads the configuration at each call. The two 40-byte texts differ only in their last
  // byte, and an empty candidate is never newer.
  UpdateChecker checker(&config);
  config.current_version = std::string(39, '1') + "1";
  EXPECT_FALSE(checker.isNewerVersion(std::string(39, '1') + "1"));
  EXPECT_TRUE(checker.isNewerVersion(std::string(39, '1') + "2"));
  EXPECT_FALSE(checker.isNewerVersion(""));
}

TEST_F(UpdateCheckerTest, RecommendationSlotNeedsTheWorkingFolder) {
  const std::string picture = service.url("ad.png");
  ASSERT_TRUE(service.script(R"({"/recommend/": [)" +
                             text_answer("<r version=\"1.0\"><img>" + picture + "</img></r>") +
                             R"(], "/ad.png": [{"size": 64}]})"));
  // This folder is never created. Without it no recommendation slot is set up, so `findAd` fails
  // and the service gets no request at all.
  config.update_temp_path = folderText() + "missing/";
  UpdateChecker without(&config);
  without.requestAdPicture();
  RecommendItem item;
  item.id = 2;
  EXPECT_FALSE(without.findAd(item));
  EXPECT_TRUE(service.requests().empty());

  config.update_temp_path = folderText();
  UpdateChecker with(&config);
  with.requestAdPicture();
  ASSERT_TRUE(with.findAd(item));
  // With an existing working folder, the picture lands in `adPixtureTemp/` beneath it.
  EXPECT_EQ(item.local_image_path, folderText() + "adPixtureTemp/ad.png");
  EXPECT_TRUE(std::filesystem::exists(item.local_image_path));
  EXPECT_EQ(service.requests().at(0).path, "/recommend/");
}

}  // namespace
