/*
 * Compares whole parser results with expected ones, which small helpers build so that a case fits
 * on a line or two. Block cases go through Parse, while inline cases call ParseInline directly and
 * so skip line trimming and character cleaning. Equality covers text, boldness and address, so a
 * stray empty run or a lost flag fails a case, and the printed form makes the mismatch readable.
 * Two further tests feed very large texts, with and without matches, to the same entry points.
 */
#include "launcher/core/news/news_markdown.h"

#include <QStringList>

#include <gtest/gtest.h>

#include "launcher/core/news/news_links.h"

namespace wn6::launcher {
namespace {

// Must stay identical to the address spelled out in the case texts, since an accepted address is
// kept verbatim in the run.
const QString kUrl = QStringLiteral("https://community.wn6.example/event");

NewsRun R(const char* text) { return NewsRun{QString::fromUtf8(text), false, std::nullopt}; }
NewsRun B(const char* text) { return NewsRun{QString::fromUtf8(text), true, std::nullopt}; }
NewsRun L(const char* text, const QString& href, bool bold = false) {
  return NewsRun{QString::fromUtf8(text), bold, href};
}

// Items stay empty, as the parser leaves them for every kind but bullets; the comparison covers
// them too.
NewsBlock Block(NewsBlockKind kind, QList<NewsRun> runs) {
  return NewsBlock{kind, std::move(runs), {}};
}
NewsBlock P(QList<NewsRun> runs) { return Block(NewsBlockKind::Paragraph, std::move(runs)); }
NewsBlock H1(QList<NewsRun> runs) { return Block(NewsBlockKind::Heading1, std::move(runs)); }
NewsBlock H2(QList<NewsRun> runs) { return Block(NewsBlockKind::Heading2, std::move(runs)); }
NewsBlock H3(QList<NewsRun> runs) { return Block(NewsBlockKind::Heading3, std::move(runs)); }
NewsBlock Bullets(QList<QList<NewsRun>> items) {
  return NewsBlock{NewsBlockKind::Bullets, {}, std::move(items)};
}

// Evaluated only when an expectation fails, because gtest skips the streamed message otherwise.
std::string Text(const QList<NewsBlock>& blocks) {
  QStringList parts;
  for (const NewsBlock& block : blocks) parts << block.ToString();
  return parts.join(u'\n').toStdString();
}

std::string Text(const QList<NewsRun>& runs) {
  QStringList parts;
  for (const NewsRun& run : runs) parts << run.ToString();
  return parts.join(u'\n').toStdString();
}

TEST(NewsMarkdownTest, BlocksFollowHeadingsBulletsAndBlankLines) {
  struct Case {
    const char* text;
    QList<NewsBlock> expected;
  };
  // A heading marker must be in the first column and be followed by white space, so " # Title" and
  // "#### Four" are paragraphs, while a bullet may be indented. Trailing space is cut first, which
  // leaves "-" without the space a bullet needs. Paragraph lines are joined before the inline
  // parse, so the LF inside "**not\nbold**" is what stops the bold match. The literal with control
  // characters is split because a hex escape would swallow a following "b" or "c" as another
  // digit.
  const std::vector<Case> cases{
      {"", {}},
      {" \n\t\n", {}},
      {"# Title", {H1({R("Title")})}},
      {"# Title   ", {H1({R("Title")})}},
      {"## Two\n### Three", {H2({R("Two")}), H3({R("Three")})}},
      {"#Title", {P({R("#Title")})}},
      {" # Title", {P({R("# Title")})}},
      {"#### Four", {P({R("#### Four")})}},
      {"#", {P({R("#")})}},
      {"- one\n* two\n  - three", {Bullets({{R("one")}, {R("two")}, {R("three")}})}},
      {"- one\n- two\nplain", {Bullets({{R("one")}, {R("two")}}), P({R("plain")})}},
      {"- one\n\nafter", {Bullets({{R("one")}}), P({R("after")})}},
      {"intro\n- item", {P({R("intro")}), Bullets({{R("item")}})}},
      {"- item\n# Head", {Bullets({{R("item")}}), H1({R("Head")})}},
      {"text\n# Head\nmore", {P({R("text")}), H1({R("Head")}), P({R("more")})}},
      {"-item\n-", {P({R("-item\n-")})}},
      {"first  \n   second\n\nthird", {P({R("first\nsecond")}), P({R("third")})}},
      {"a\r\nb\rc", {P({R("a\nb\nc")})}},
      {"a\xe2\x80\xae"
       "b\x01"
       "c\x7f",
       {P({R("abc")})}},
      {"tab\there", {P({R("tab\there")})}},
      {"# **Big** news", {H1({B("Big"), R(" news")})}},
      {"- see [this](https://community.wn6.example/event)",
       {Bullets({{R("see "), L("this", kUrl)}})}},
      {"**not\nbold**", {P({R("**not\nbold**")})}},
  };
  for (const Case& c : cases) {
    const QList<NewsBlock> blocks =
        NewsMarkdown::Parse(QString::fromUtf8(c.text), NewsLinks::BuiltInHosts());
    EXPECT_EQ(blocks, c.expected) << "input: " << c.text << "\nactual:\n"
                                  << Text(blocks) << "\nexpected:\n"
                                  << Text(c.expected);
  }
  // A null string, unlike the empty but non-null one in the table, also gives no blocks.
  EXPECT_TRUE(NewsMarkdown::Parse(QString(), NewsLinks::BuiltInHosts()).isEmpty());
}

TEST(NewsMarkdownTest, InlineRunsCarryBoldAndAllowedLinks) {
  struct Case {
    const char* text;
    QList<NewsRun> expected;
  };
  // The leftmost match wins. In "[x**](...) **y**" the first bold candidate starts inside the
  // label, at 2, but the link starts at 0; once the link is consumed that candidate lies behind
  // the position and a new search finds "**y**". A refused or blank-labelled link keeps its label
  // as text, and an empty label leaves no run at all.
  const std::vector<Case> cases{
      {"plain", {R("plain")}},
      {"see [this](https://community.wn6.example/event) now",
       {R("see "), L("this", kUrl), R(" now")}},
      {"[this](https://evil.example/event)", {R("this")}},
      {"[this](http://community.wn6.example/event)", {R("this")}},
      {"[this](https://community.wn6.example/admin)", {R("this")}},
      {"[ ](https://community.wn6.example/event)", {R(" ")}},
      {"[](https://community.wn6.example/event)", {}},
      {"[this](https://community.wn6.example/a b)",
       {R("[this](https://community.wn6.example/a b)")}},
      {"[[this](https://community.wn6.example/event)", {L("[this", kUrl)}},
      {"[a\nb](https://community.wn6.example/event)",
       {R("[a\nb](https://community.wn6.example/event)")}},
      {"**bold**", {B("bold")}},
      {"a **b** c", {R("a "), B("b"), R(" c")}},
      {"****", {R("****")}},
      {"** **", {B(" ")}},
      {"**a**b**", {B("a"), R("b**")}},  // a bold span ends at the first closing pair
      {"**5** maps and **3** modes", {B("5"), R(" maps and "), B("3"), R(" modes")}},
      {"**ab** and **cd**", {B("ab"), R(" and "), B("cd")}},
      {"**a*b**", {B("a*b")}},
      {"**x [this](https://community.wn6.example/event) y**",
       {B("x "), L("this", kUrl, true), B(" y")}},
      {"**[this](https://evil.example/)**", {B("this")}},
      {"[**x**](https://community.wn6.example/event)", {L("**x**", kUrl)}},
      {"[a](https://community.wn6.example/event)**b**", {L("a", kUrl), B("b")}},
      {"**a[b](https://community.wn6.example/event)", {R("**a"), L("b", kUrl)}},
      {"[x**](https://community.wn6.example/event) **y**", {L("x**", kUrl), R(" "), B("y")}},
  };
  for (const Case& c : cases) {
    const QList<NewsRun> runs =
        NewsMarkdown::ParseInline(QString::fromUtf8(c.text), NewsLinks::BuiltInHosts(), false);
    EXPECT_EQ(runs, c.expected) << "input: " << c.text << "\nactual:\n"
                                << Text(runs) << "\nexpected:\n"
                                << Text(c.expected);
  }
}

// The passed set replaces the built-in hosts, so an address accepted elsewhere in these tests is
// refused here. Its label stays a separate run and is not merged with the plain space before it.
TEST(NewsMarkdownTest, LinksAreCheckedAgainstTheGivenHosts) {
  const QSet<QString> hosts{QStringLiteral("news.example")};
  const QList<NewsRun> runs = NewsMarkdown::ParseInline(
      QStringLiteral("[a](https://news.example/x) [b](https://community.wn6.example/x)"), hosts,
      false);
  EXPECT_EQ(runs,
            (QList<NewsRun>{L("a", QStringLiteral("https://news.example/x")), R(" "), R("b")}));
}

TEST(NewsMarkdownTest, RecordsPrintTheirFields) {
  EXPECT_EQ(L("a", kUrl, true).ToString(),
            QStringLiteral(
                "NewsRun { Text = a, Bold = True, Href = https://community.wn6.example/event }"));
  // An absent address prints as an empty string, hence the two spaces before the brace.
  EXPECT_EQ(R("b").ToString(), QStringLiteral("NewsRun { Text = b, Bold = False, Href =  }"));
  EXPECT_EQ(Bullets({{R("x")}}).ToString(),
            QStringLiteral("NewsBlock { Kind = Bullets, Runs = [], Items = [[NewsRun { Text = x, "
                           "Bold = False, Href =  }]], IsBullets = True }"));
}

// Pathological server text of 1 MiB. A parser that rescans the rest of the text for each
// candidate would take hours on these; the timing itself is in bench/.
TEST(NewsMarkdownTest, HugeHostileTextsParseToPlainText) {
  constexpr qsizetype kSize = 1024 * 1024;
  // Stops at the first length not below kSize: "[](" ends at 1048578 characters, two over, which
  // the extra reserve covers.
  const auto repeat = [](const char* unit) {
    const QString piece = QString::fromUtf8(unit);
    QString text;
    text.reserve(kSize + piece.size());
    while (text.size() < kSize) text += piece;
    return text;
  };
  const std::vector<QString> texts{
      repeat("**"),   repeat("**a "), repeat("[["),   repeat("[]("),
      repeat("[a]("), repeat("**a*"), repeat("** ["), QStringLiteral("**a") + QString(kSize, u'b'),
  };
  for (const QString& text : texts) {
    const QList<NewsBlock> blocks = NewsMarkdown::Parse(text, NewsLinks::BuiltInHosts());
    // No text holds a line break or opens with a heading or bullet marker followed by white space,
    // so each is one paragraph. The assertion also guards the index below.
    ASSERT_EQ(blocks.size(), 1) << text.left(8).toStdString();
    qsizetype total = 0;
    for (const NewsRun& run : blocks[0].runs) total += run.text.size();
    // Only a lower bound fits all texts, since matched bold markers, as in "**a **a ", are dropped
    // from the runs.
    EXPECT_GT(total, 0) << text.left(8).toStdString();
  }
}

TEST(NewsMarkdownTest, HugeTextWithManyMatchesKeepsEveryRun) {
  QString text;
  constexpr int kPairs = 20000;
  for (int i = 0; i < kPairs; ++i)
    text += QStringLiteral("**b** [l](https://community.wn6.example/x) ");
  const QList<NewsRun> runs = NewsMarkdown::ParseInline(text, NewsLinks::BuiltInHosts(), false);
  // Each round gives four runs: bold "b", a space, the link and another space.
  ASSERT_EQ(runs.size(), 4 * kPairs);
  EXPECT_EQ(runs[0], B("b"));
  EXPECT_EQ(runs[2], L("l", QStringLiteral("https://community.wn6.example/x")));
  // The last space survives because ParseInline does not trim; Parse would cut it from the line
  // end.
  EXPECT_EQ(runs.back(), R(" "));
}

}  // namespace
}  // namespace wn6::launcher
