// The reader of a text's suffixes against its simple twin: each suffix as formatting_only_html shows it alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/net/formatting_html.h"
#include "updater/net/formatting_suffixes.h"

namespace {

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Every suffix of each text, asked for from the first to the last start and then back, at several output bounds:
// the same HTML and the same cut as formatting_only_html gives the suffix alone. The texts read differently from
// different starts (a "<line>" inside a comment, an attribute or a script element), nest deeper than the kept
// nesting, close what is not open, hold tags that never end and characters of several bytes.
TEST(FormattingSuffixes, EverySuffixAsFormattingOnlyHtmlShowsIt) {
  const std::vector<std::string> texts = {
      repeated("</line>", 5) + "<line><!-- c --><b>x</b><!---->y",
      repeated("</line><line></line>", 4) + "<!--a--><!--b-->tail",
      repeated("</line><line><b></line>", 40) + "</u></u><b>deep<br></i>" + repeated("<i>", 3) + "</b>",
      repeated("</line><!--<line></line>", 4) + "<!---->" + "-->x<br/>",
      repeated("</line><a t='<line></line>", 4) + "<x>'>z&amp;&#x3C;&bogus",
      repeated("</line><line><script></line>", 3) + "</scrip></SCRIPT x>s<style>p{}",
      "<line><p>open <i>and <b>crossed</i> text</b></line><line><a x='" + repeated("\xC3\xA4", 20),
      "</line><line><!DOCTYPE x><?pi?><tt>code</tt></line><!-- never ends <line>",
      "<line>a < b > c && d <3</line><line><ul><li>one<li>two</ul></line><br></br>",
  };
  const std::size_t bounds[] = {std::string::npos, 0, 1, 7, 40};
  for (const std::string& text : texts) {
    for (const std::size_t bound : bounds) {
      FormattingSuffixes suffixes(text, "<line>");
      std::vector<std::size_t> starts;
      for (std::size_t from = 0; from <= text.size(); ++from) starts.push_back(from);
      for (std::size_t from = text.size() + 1; from-- > 0;) starts.push_back(from);
      for (const std::size_t from : starts) {
        bool expected_cut = false, cut = true;
        const std::string expected = formatting_only_html(text.substr(from), bound, &expected_cut);
        ASSERT_EQ(suffixes.render(from, bound, &cut), expected) << text << " from " << from << " bound " << bound;
        ASSERT_EQ(cut, expected_cut) << text << " from " << from << " bound " << bound;
      }
    }
  }
}

}  // namespace
