// Reading the service's answers: changes turned into HTML, versions, update information, and the text checks.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "updater/net/changes_html.h"
#include "updater/net/formatting_html.h"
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
      {"<line>only an opener", "only an opener"},  // not an item; its unknown tag goes like any other
      {"<line>New</line>", div_open + heading + "New</p>" + list_open + "</ul></div>"},
      {"<line>New</line><line>Fix A</line>\n<line>Fix B</line>",
       div_open + heading + "New</p>" + list_open + item_open + "Fix A</li>" + item_open + "Fix B</li></ul></div>"},
      // A closer before the first opener: the item runs to the end of the text.
      {"</line>x<line>tail", div_open + heading + "tail</p>" + list_open + "</ul></div>"},
      // Items and a text without items keep their formatting only (FormattingHtml below).
      {"<line>New <img src=\"http://h/x.png\"></line><line><a href=\"http://h/\">Fix</a> <b>A</b></line>",
       div_open + heading + "New </p>" + list_open + item_open + "Fix <b>A</b></li></ul></div>"},
      {"<line><b>open</line><line>next</line>",
       div_open + heading + "<b>open</b></p>" + list_open + item_open + "next</li></ul></div>"},
      {"no items <img src=\"http://h/x.png\"> <i>here</i>", "no items  <i>here</i>"},
  };
  for (const Row& row : rows) EXPECT_EQ(changes_to_html(row.raw), row.html) << row.raw;
}

// A "</line>" before the next "<line>" gives that item once more, running to the end of the text, however the text
// around it reads.
TEST(ChangesHtml, AnEndMarkBeforeItsItemGivesAnItemUpToTheEnd) {
  struct Row {
    const char* raw;
    std::string html;
  };
  const std::string end = "</ul></div>";
  const Row rows[] = {
      {"</line></line><line>a <b>b",
       div_open + heading + "a <b>b</b></p>" + list_open + item_open + "a <b>b</b></li>" + end},
      {"<line>x</line></line><line>y</line>",
       div_open + heading + "x</p>" + list_open + item_open + "y</li>" + item_open + "y</li>" + end},
      {"</line><line><i>a</line>b",
       div_open + heading + "<i>ab</i></p>" + list_open + item_open + "<i>a</i></li>" + end},
      {"<line>h</line></line><line><ul><li>a</line><!-- c --></line>",
       div_open + heading + "h</p>" + list_open + item_open + "<ul><li>a</li></ul></li>" + item_open +
           "<ul><li>a</li></ul></li>" + end},
      // Marks inside a comment, an attribute or a script as the text reads there are marks all the same.
      {"</line><!--<line></line>-->x", div_open + heading + "--&gt;x</p>" + list_open + item_open + "</li>" + end},
      {"</line><a t='<line>'>z</line>",
       div_open + heading + "'&gt;z</p>" + list_open + item_open + "'&gt;z</li>" + end},
      {"</line><line><script></line></script>s", div_open + heading + "s</p>" + list_open + item_open + "</li>" + end},
      {"</line><line><a x='", div_open + heading + "&lt;a x='</p>" + list_open + end},
  };
  for (const Row& row : rows) EXPECT_EQ(changes_to_html(row.raw), row.html) << row.raw;
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A list of changes longer than the page shows (64 KiB) is cut, never inside a character, and says so with "…";
// the page stays quick to lay out whatever the service sends up to its answer cap.
TEST(ChangesHtml, LongTextsAreCutWhereThePageStopsShowingThem) {
  constexpr std::size_t kShown = 64 * 1024;
  const std::string prefix = div_open + heading + "v</p>" + list_open;
  struct Row {
    const char* what;
    std::string raw;
    std::string html;  // expected whole; empty: only its size and ending are checked
    std::string ending;
  };
  const Row rows[] = {
      {"one item of 1 MB", "<line>v</line><line>" + std::string(1000000, 'w') + "</line>",
       prefix + item_open + std::string(kShown - prefix.size(), 'w') + "\xE2\x80\xA6</li></ul></div>", ""},
      {"a text without items", std::string(1000000, 'q'), std::string(kShown, 'q') + "\xE2\x80\xA6", ""},
      {"many items", "<line>v</line>" + repeated("<line>" + std::string(1000, 'x') + "</line>", 1000), "",
       "x\xE2\x80\xA6</li></ul></div>"},
      // Two-byte characters from an odd start: the cut falls before a character, not inside it.
      {"characters of two bytes", "<line>v</line><line>x" + repeated("\xC3\xA4", 40000) + "</line>", "",
       "\xC3\xA4\xE2\x80\xA6</li></ul></div>"},
  };
  for (const Row& row : rows) {
    const std::string html = changes_to_html(row.raw);
    if (!row.html.empty()) {
      EXPECT_EQ(html, row.html) << row.what;
    }
    EXPECT_LE(html.size(), kShown + 4096) << row.what;
    if (!row.ending.empty()) {
      ASSERT_GE(html.size(), row.ending.size()) << row.what;
      EXPECT_EQ(html.substr(html.size() - row.ending.size()), row.ending) << row.what;
    }
  }
}

// The service's texts are shown as rich text: formatting stays, and nothing can make the view load a resource.
TEST(FormattingHtml, KeepsFormattingAndDropsEverythingThatLoads) {
  struct Row {
    const char* what;
    std::string html;
    std::string shown;
  };
  const Row rows[] = {
      {"formatting", "Faster <b>start</b>, <i>new</i> <u>presets</u><br/>next",
       "Faster <b>start</b>, <i>new</i> <u>presets</u><br>next"},
      {"upper case tags", "<B>Bold</B><P>para</P>", "<b>Bold</b><p>para</p>"},
      {"picture", "a<img src=\"http://127.0.0.1:9/bomb.png\" width=\"16\" height=\"16\">b", "ab"},
      {"link", "<a href=\"http://127.0.0.1:9/page\">More</a>", "More"},
      {"style with a picture", "<span style=\"background-image:url(http://127.0.0.1:9/b.png)\">styled</span>",
       "<span>styled</span>"},
      {"table background", "<table background=\"http://127.0.0.1:9/t.png\"><tr><td>cell</td></tr></table>", "cell"},
      {"body background", "<body background=\"file:///etc/passwd\">x</body>", "x"},
      {"style sheet link", "<link rel=\"stylesheet\" href=\"http://127.0.0.1:9/s.css\">x", "x"},
      {"style element", "<style>p { background-image: url(http://127.0.0.1:9/c.png) }</style>x", "x"},
      {"script element", "<SCRIPT>alert(1)</script >y", "y"},
      {"style element without end", "<style>p{}", ""},
      {"quoted > in an attribute", "<img alt=\">\" src='http://127.0.0.1:9/q.png'>after", "after"},
      {"comment", "<!-- <img src=\"http://127.0.0.1:9/c.png\"> -->text", "text"},
      {"declaration and instruction", "<!DOCTYPE html><?xml version=\"1.0\"?>z", "z"},
      {"tag without end", "<img src=\"http://127.0.0.1:9/u.png", "&lt;img src=\"http://127.0.0.1:9/u.png"},
      // Nothing after a tag that never ends is markup: the reader looks for each end once, not once per "<".
      {"markup after a tag without end", "<a title=\"x>y</a><b>z</b>",
       "&lt;a title=\"x&gt;y&lt;/a&gt;&lt;b&gt;z&lt;/b&gt;"},
      {"tags without end up to the answer cap", repeated("<a x=\"", 150000), repeated("&lt;a x=\"", 150000)},
      {"text that looks like markup", "a < b && c > d <3", "a &lt; b &amp;&amp; c &gt; d &lt;3"},
      {"character references", "&amp; &#60; &#x3C; &copy; &bogus &#xZZ;",
       "&amp; &#60; &#x3C; &copy; &amp;bogus &amp;#xZZ;"},
      {"attributes of kept tags", "<p style=\"background:url(x)\" onclick=\"y\">p</p>", "<p>p</p>"},
      {"left open", "<p><b>open", "<p><b>open</b></p>"},
      {"crossed", "<b><i>x</b>y</i>", "<b><i>x</i></b>y"},
      {"stray end tag", "</b>stray", "stray"},
      {"nested too deep", repeated("<ul>", 40) + "x", repeated("<ul>", 32) + "x" + repeated("</ul>", 32)},
  };
  const std::regex any_tag("<[^>]*>");
  const std::regex kept_tag(
      "</?(b|big|blockquote|br|code|div|em|h[1-6]|i|li|ol|p|pre|s|small|span|strong|sub|sup|tt|u|ul)>");
  for (const Row& row : rows) {
    const std::string shown = formatting_only_html(row.html);
    EXPECT_EQ(shown, row.shown) << row.what;
    // Whatever the input, the only markup left is bare tags of the kept set.
    for (std::sregex_iterator tag(shown.begin(), shown.end(), any_tag), end; tag != end; ++tag) {
      EXPECT_TRUE(std::regex_match(tag->str(), kept_tag)) << row.what << ": " << tag->str();
    }
  }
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
