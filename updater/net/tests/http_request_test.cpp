// HttpRequest against the fake update service: multipart POSTs, retries, GET into a file, redirects, proxy, https.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "net_test_support.h"
#include "updater/net/http_request.h"

namespace {

using nettest::text_answer;

// The fixture only reuses the fake service and the folder from nettest::ServiceTest.
class HttpRequestTest : public nettest::ServiceTest {};

TEST_F(HttpRequestTest, PostSendsFieldsInOrderAndKeepsTheAnswer) {
  ASSERT_TRUE(service.script(R"({"/update/": [)" + text_answer("<update/>") + "]}"));
  nettest::write_file(folder / "attached.txt", "file content");
  HttpRequest request;
  request.setRequestUrl(service.url("update/"));
  request.setTimeout(30);
  request.addFormField("C", "client one", false);
  request.addFormField("V", "1.0.2", false);
  // With true, the value is a file path whose content is sent, as the check of field F shows.
  request.addFormField("F", (folder / "attached.txt").string(), true);
  ASSERT_TRUE(request.post());
  EXPECT_EQ(request.responseText(), "<update/>");
  // response() holds the body plus one terminating zero byte, while responseText() gives the body
  // alone.
  EXPECT_EQ(request.response().size(), std::string("<update/>").size() + 1);
  EXPECT_EQ(request.response().back(), '\0');

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // Fields arrive in the order they were added, under a fixed user agent.
  EXPECT_EQ(requests[0].agent, "Kavrin");
  EXPECT_EQ(requests[0].fieldNames(), "C,V,F");
  EXPECT_EQ(requests[0].field("C"), "client one");
  EXPECT_EQ(requests[0].field("F"), "file content");
}

TEST_F(HttpRequestTest, EmptyAnswerLeavesOnlyTheZeroByte) {
  ASSERT_TRUE(service.script(R"({"/update/": [)" + text_answer("") + "]}"));
  HttpRequest request;
  request.setRequestUrl(service.url("update/"));
  ASSERT_TRUE(request.post());
  ASSERT_EQ(request.response().size(), 1u);
  EXPECT_EQ(request.response()[0], '\0');
}

// The three answers come in order: a closed connection, a 500 page and then "third"; after the
// third post on the same object the response holds only "third" and its zero byte.
TEST_F(HttpRequestTest, RetriesOnOneObjectKeepOnlyTheLastAnswer) {
  ASSERT_TRUE(service.script(R"({"/update/": [{"fault": "close"}, )" + text_answer("server error page", 500) +
                             ", " + text_answer("third") + "]}"));
  HttpRequest request;
  request.setRequestUrl(service.url("update/"));
  EXPECT_FALSE(request.post());
  EXPECT_FALSE(request.post());
  EXPECT_TRUE(nettest::LogCapture::instance().contains("error curl post: "));
  ASSERT_TRUE(request.post());
  EXPECT_EQ(std::string(request.response().data(), request.response().size()), std::string("third\0", 6));
  EXPECT_EQ(service.requests().size(), 3u);
}

TEST_F(HttpRequestTest, FailedPostsAreReported) {
  struct Row {
    const char* name;
    std::string answer;
  };
  // Each row must fail: a 404 even with a well-formed body, an unfollowed redirect, a closed
  // connection, a cut body, and 1048577 bytes, one more than 1024 * 1024.
  const Row rows[] = {
      {"status 404", text_answer("<update version=\"1.0\"/>", 404)},
      {"redirect not followed", R"({"redirect": "/elsewhere"})"},
      {"closed without reply", R"({"fault": "close"})"},
      {"body cut short", R"({"size": 2000, "fault": "cut", "cut_after": 100})"},
      {"answer above the cap", R"({"size": 1048577})"},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(service.script(R"({"/update/": [)" + row.answer + "]}"));
    HttpRequest request;
    request.setRequestUrl(service.url("update/"));
    request.setTimeout(10);
    EXPECT_FALSE(request.post()) << row.name;
    // Even after a failure the response still ends with the zero byte.
    EXPECT_EQ(request.response().back(), '\0') << row.name;
  }
}

TEST_F(HttpRequestTest, GetToFileStoresOnlyCompleteSuccessfulBodies) {
  struct Row {
    const char* name;
    std::string answers;
    bool ok;
  };
  const Row rows[] = {
      {"plain", R"([{"size": 3000, "seed": 5}])", true},
      {"five redirects", R"([{"redirect": "/r2"}])", true},
      {"six redirects", R"([{"redirect": "/r1"}])", false},
      {"status 404", "[" + text_answer("not found page", 404) + "]", false},
      {"cut", R"([{"size": 3000, "seed": 5, "fault": "cut", "cut_after": 1000}])", false},
      {"redirect to a file address", R"([{"redirect": "file:///etc/hostname"}])", false},
  };
  for (const Row& row : rows) {
    // /r1 -> /r2 -> ... -> /r5 -> /pic.png: a start sent to /r1 is redirected six times, to /r2 five times.
    std::string routes = R"({"/start": )" + row.answers;
    // Hops 1 to 4 add /r1 to /r2 up to /r4 to /r5, and the next line adds /r5 to /pic.png, so
    // "five redirects" must succeed and "six redirects" must fail.
    for (int hop = 1; hop < 5; ++hop) {
      routes += ", \"/r" + std::to_string(hop) + "\": [{\"redirect\": \"/r" + std::to_string(hop + 1) + "\"}]";
    }
    routes += R"(, "/r5": [{"redirect": "/pic.png"}], "/pic.png": [{"size": 3000, "seed": 5}]})";
    ASSERT_TRUE(service.script(routes));
    const auto target = folder / "pic.png";
    std::filesystem::remove(target);
    HttpRequest request;
    request.setRequestUrl(service.url("start"));
    request.setTimeout(30);
    request.setOutputFile(target.string());
    EXPECT_EQ(request.getToFile(), row.ok) << row.name;
    if (row.ok) {
      EXPECT_EQ(nettest::read_file(target), zovtest::generated_bytes(3000, 5)) << row.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(target)) << row.name;
      EXPECT_TRUE(nettest::LogCapture::instance().contains("error curl get: ")) << row.name;
    }
    // In no row, successful or not, does the temporary file remain.
    EXPECT_FALSE(std::filesystem::exists(folder / "pic.png_temp")) << row.name;
  }
}

// With the target folder missing, the request fails before anything is sent.
TEST_F(HttpRequestTest, GetToFileIntoAMissingFolderSendsNothing) {
  ASSERT_TRUE(service.script(R"({"/pic.png": [{"size": 10}]})"));
  HttpRequest request;
  request.setRequestUrl(service.url("pic.png"));
  request.setOutputFile((folder / "missing" / "pic.png").string());
  EXPECT_FALSE(request.getToFile());
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(HttpRequestTest, HttpProxyCarriesTheRequest) {
  // The fake service acts as the proxy: it gets the absolute address and answers by its path.
  ASSERT_TRUE(service.script(R"({"/update/": [)" + text_answer("via proxy") + "]}"));
  const std::string base = service.baseUrl();  // http://127.0.0.1:PORT/
  const std::string port = base.substr(base.rfind(':') + 1, base.size() - base.rfind(':') - 2);
  HttpRequest request;
  // The ".invalid" name never resolves, so an answer can only come through the proxy.
  request.setRequestUrl("http://update.invalid/update/");
  request.setTimeout(10);
  // Type 0 is HTTP, as the ProxySettings field lists.
  request.setProxyType(0);
  request.setProxy("127.0.0.1", port);
  request.setProxyCredentials("user", "secret");
  ASSERT_TRUE(request.post());
  EXPECT_EQ(request.responseText(), "via proxy");
  // Every captured log line is checked, so the password must not appear anywhere in the log.
  for (const std::string& line : nettest::LogCapture::instance().lines()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

TEST_F(HttpRequestTest, OnlyHttpAndHttpsAreUsed) {
  HttpRequest request;
  // Both post() and getToFile() refuse a file address, and no copy is written.
  request.setRequestUrl("file:///etc/hostname");
  EXPECT_FALSE(request.post());
  request.setOutputFile((folder / "copy").string());
  EXPECT_FALSE(request.getToFile());
  EXPECT_FALSE(std::filesystem::exists(folder / "copy"));
}

}  // namespace

namespace {

// Accepting every byte by returning size * count; libcurl treats a shorter return as a write
// error.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

class HttpsTest : public nettest::ServiceTest {};

TEST_F(HttpsTest, UnknownCertificateIsRefused) {
  if (service.tlsBaseUrl().empty()) GTEST_SKIP() << "openssl could not make a test certificate";
  ASSERT_TRUE(service.script(R"({"/version/": [)" + nettest::text_answer("<versions/>") + "]}"));

  // The listener works: a client that does not verify (never the updater) gets its answer.
  CURL* raw = curl_easy_init();
  ASSERT_NE(raw, nullptr);
  curl_easy_setopt(raw, CURLOPT_URL, (service.tlsBaseUrl() + "version/").c_str());
  curl_easy_setopt(raw, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(raw, CURLOPT_SSL_VERIFYHOST, 0L);
  // An empty proxy string stops libcurl from using a proxy taken from the environment, so the
  // request goes straight to the listener.
  curl_easy_setopt(raw, CURLOPT_PROXY, "");
  curl_easy_setopt(raw, CURLOPT_WRITEFUNCTION, discard);
  EXPECT_EQ(curl_easy_perform(raw), CURLE_OK);
  curl_easy_cleanup(raw);
  // Exactly one request reached the service, which proves the TLS listener answers.
  ASSERT_EQ(service.requests().size(), 1u);

  HttpRequest request;
  request.setRequestUrl(service.tlsBaseUrl() + "version/");
  request.setTimeout(10);
  EXPECT_FALSE(request.post());
  request.setOutputFile((folder / "v.xml").string());
  EXPECT_FALSE(request.getToFile());
  EXPECT_FALSE(std::filesystem::exists(folder / "v.xml"));
  // The count stays 1: both calls failed at the certificate check before any HTTP request was
  // sent.
  EXPECT_EQ(service.requests().size(), 1u);  // nothing reached the service past the handshake
  EXPECT_TRUE(nettest::LogCapture::instance().contains("error curl post: SSL peer certificate"));
}

}  // namespace
