// Reading the service's answers: changes turned into HTML, versions, update information, and the text checks.
#include <gtest/gtest.h>

#include <string>

#include "updater/net/changes_html.h"
#include "updater/net/service_answers.h"
#include "updater/net/transfer_policy.h"

namespace {

const std::string div_open =
    "<div style=\"border:#aaa solid 1px;  padding:30px 40px; width:920px; color:#2d2d2d;\">";
const std::string heading = "<p style=\"font-size:14px; font-weight:bold;\">";
const std::string list_open = "<ul style=\"list-style-type:square;padding-left:-20px; margin-left:-10px\">";
const std::string item_open = "<li style=\"line-height:16px;\">";

TEST(ChangesHtml, LinesBecomeHeadingAndList) {
  struct Row {
    const char* raw;
    std::string html;
  };
  const Row rows[] = {
      {"", ""},
      {"plain text, no items", "plain text, no items"},
      {"<line>only an opener", "<line>only an opener"},
      {"<line>New</line>", div_open + heading + "New</p>" + list_open + "</ul></div>"},
      {"<line>New</line><line>Fix A</line>\n<line>Fix B</line>",
       div_open + heading + "New</p>" + list_open + item_open + "Fix A</li>" + item_open + "Fix B</li></ul></div>"},
      // A closer before the first opener: the item runs to the end of the text.
      {"</line>x<line>tail", div_open + heading + "tail</p>" + list_open + "</ul></div>"},
  };
  for (const Row& row : rows) EXPECT_EQ(changes_to_html(row.raw), row.html) << row.raw;
}

TEST(VersionsAnswer, UsableOnlyWithRootAndPlainTexts) {
  struct Row {
    const char* answer;
    bool usable;
    const char* official;
    const char* beta;
  };
  const Row rows[] = {
      {"<versions version=\"1.0\"><official value=\"2.1\"/><beta value=\"2.2b\"/></versions>", true, "2.1", "2.2b"},
      {"<versions version=\"1.0\"><official value=\"2.1\"/></versions>", true, "2.1", ""},
      {"<versions/>", true, "", ""},
      {"", false, "", ""},
      {"not xml at all", false, "", ""},
      {"<update version=\"1.0\"><official value=\"2.1\"/></update>", false, "", ""},
      // The offered version names the download folder: anything but a plain name is refused.
      {"<versions version=\"1.0\"><official value=\"../../evil\"/></versions>", false, "", ""},
      {"<versions version=\"1.0\"><beta value=\"a\\b\"/></versions>", false, "", ""},
      {"<versions version=\"1.0\"><beta value=\"..\"/></versions>", false, "", ""},
  };
  for (const Row& row : rows) {
    LatestVersions versions{"stale", "stale"};
    EXPECT_EQ(read_versions_answer(row.answer, versions), row.usable) << row.answer;
    EXPECT_EQ(versions.official, row.official) << row.answer;
    EXPECT_EQ(versions.beta, row.beta) << row.answer;
  }
}

TEST(UpdateInfoAnswer, FieldsPresentAreReadOthersKept) {
  UpdateInfo info;
  info.baseurl = "http://old/";
  const std::string answer =
      "<update version=\"1.0\"><status value=\"ok\"/><download value=\"http://h/setup.exe\"/>"
      "<changes><![CDATA[<line>New</line><line>Fix</line>]]></changes><date value=\"2024-05-01\"/>"
      "<deny value=\"0\"/></update>";
  ASSERT_TRUE(read_update_info_answer(answer, info));
  EXPECT_EQ(info.status, "ok");
  EXPECT_EQ(info.download, "http://h/setup.exe");
  EXPECT_EQ(info.baseurl, "http://old/");  // absent element: field unchanged
  EXPECT_EQ(info.date, "2024-05-01");
  EXPECT_EQ(info.deny, "0");
  EXPECT_EQ(info.changes, div_open + heading + "New</p>" + list_open + item_open + "Fix</li></ul></div>");
}

TEST(UpdateInfoAnswer, OtherVersionIsARefusal) {
  UpdateInfo info;
  ASSERT_TRUE(read_update_info_answer("<update version=\"1.1\"><status value=\"ok\"/></update>", info));
  EXPECT_EQ(info.deny, "1");
  EXPECT_EQ(info.status, "");
}

TEST(UpdateInfoAnswer, NoRootLeavesInfoUnchanged) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  const std::string answers[] = {"", "<<<", "just text", "<update version=\"1.0\">", deep};
  for (const std::string& answer : answers) {
    UpdateInfo info;
    info.status = "before";
    EXPECT_FALSE(read_update_info_answer(answer, info)) << answer.substr(0, 40);
    EXPECT_EQ(info.status, "before");
    EXPECT_EQ(info.deny, "");
  }
}

TEST(RecommendAnswer, VersionAndElements) {
  RecommendAnswer read;
  EXPECT_EQ(read_recommend_answer("<ad version=\"2.0\"><img>http://h/a.png</img></ad>", read), -1);
  EXPECT_EQ(read_recommend_answer("", read), -1);
  ASSERT_EQ(read_recommend_answer("<ad version=\"1.0\"><img>http://h/a.png</img><title>T</title></ad>", read), 1);
  EXPECT_TRUE(read.has_image);
  EXPECT_EQ(read.image_url, "http://h/a.png");
  EXPECT_FALSE(read.has_link);
  EXPECT_EQ(read.title, "T");
}

TEST(TextChecks, WebAddresses) {
  for (const char* url : {"http://h/x", "HTTPS://h", "https://h:8443/a?b=c"}) EXPECT_TRUE(is_web_address(url)) << url;
  for (const char* url : {"", "file:///etc/passwd", "javascript:alert(1)", "ftp://h/x", "http://", "http:///x",
                          "http://h/a b", "mailto:x@y"}) {
    EXPECT_FALSE(is_web_address(url)) << url;
  }
  EXPECT_EQ(service_address("http://h/svc", "update/"), "http://h/svc/update/");
  EXPECT_EQ(service_address("http://h/svc/", "update/"), "http://h/svc/update/");
}

}  // namespace
