/*
 * Checks the writer by reading the finished document back, without a window. Pieces flattens the
 * document into comparable values, and small builders make the input blocks. The case table covers
 * text, sizes, weights and anchors; the later tests cover the way from server text to anchors, the
 * formats that Pieces does not carry, and underlining by position. One document serves the whole
 * case table, so Write must also clear what the case before left behind.
 */
#include "app/ui/news/news_document_writer.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

#include <gtest/gtest.h>

#include "launcher/core/news/news_links.h"

#include <ostream>
#include <string>
#include <vector>

namespace wn6::app {
namespace {

using launcher::NewsBlock;
using launcher::NewsBlockKind;
using launcher::NewsRun;

// One run of text as the document holds it.
struct Piece {
  std::string text;
  // The defaults are those of plain body text, so a case names only what differs: {"plain "} is 14
  // pixels at weight 400. A format that sets no weight reads back as 400.
  int size = 14;
  int weight = 400;
  std::string href;         // empty: no link
  std::string where = "p";  // "p" a paragraph, "bullet" or "item" a bullet list's column

  bool operator==(const Piece&) const = default;
};

// Googletest finds this by argument-dependent lookup and uses it to print a piece when a
// comparison fails.
void PrintTo(const Piece& piece, std::ostream* out) {
  *out << "{'" << piece.text << "' " << piece.size << "px w" << piece.weight << " " << piece.where
       << (piece.href.empty() ? "" : " -> " + piece.href) << "}";
}

std::string Utf8(const QString& text) { return text.toStdString(); }

// Lists the text in document order, one piece for each stretch of equal format within a block. A
// block without text has no fragment and adds nothing, so the collapsed blocks around tables do
// not show up here.
std::vector<Piece> Pieces(const QTextDocument& document) {
  std::vector<Piece> pieces;
  for (QTextBlock block = document.begin(); block != document.end(); block = block.next()) {
    const QTextTable* table = QTextCursor(block).currentTable();
    const std::string where =
        !table ? "p" : (table->cellAt(block.position()).column() == 0 ? "bullet" : "item");
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat format = it.fragment().charFormat();
      // The writer sets the pixel size as a plain property, so it is read back the same way; a
      // format without it would give 0 and fail the comparison.
      pieces.push_back({Utf8(it.fragment().text()),
                        format.property(QTextFormat::FontPixelSize).toInt(), format.fontWeight(),
                        Utf8(format.isAnchor() ? format.anchorHref() : ""), where});
    }
  }
  return pieces;
}

NewsRun Text(const char* text, bool bold = false) { return NewsRun{text, bold, std::nullopt}; }
// The bold flag lets a case mark a link as bold and check that the writer ignores it.
NewsRun Link(const char* text, const char* href, bool bold = false) {
  return NewsRun{text, bold, QString::fromUtf8(href)};
}
NewsBlock Block(NewsBlockKind kind, QList<NewsRun> runs) { return NewsBlock{kind, runs, {}}; }
NewsBlock Bullets(QList<QList<NewsRun>> items) {
  return NewsBlock{NewsBlockKind::Bullets, {}, items};
}

// The line separator as UTF-8, to match what Utf8 returns. It breaks a line without ending the
// block.
const std::string kBreak = "\u2028";

TEST(NewsDocumentWriterTest, BlocksAndRuns) {
  using K = NewsBlockKind;
  struct Case {
    const char* name;
    QList<NewsBlock> blocks;
    std::vector<Piece> pieces;
  };
  // In the separators case "\r\n" is folded into one break before single characters are replaced,
  // so the letters a to f have five breaks between them, while "\n\n" gives two. Bold replaces a
  // heading's own weight: in a Heading3 of 700 the bold run goes down to 600.
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"an empty bullet list", {Bullets({})}, {}},
      {"paragraph with bold",
       {Block(K::Paragraph, {Text("plain "), Text("strong", true)})},
       {{"plain "}, {"strong", 14, 600}}},
      {"heading weights and sizes",
       {Block(K::Heading1, {Text("one")}), Block(K::Heading2, {Text("two")}),
        Block(K::Heading3, {Text("three "), Text("bold", true)})},
       {{"one", 19, 600}, {"two", 16, 600}, {"three ", 14, 700}, {"bold", 14, 600}}},
      {"line feeds break the line inside the paragraph",
       {Block(K::Paragraph, {Text("first\n\nsecond")}), Block(K::Paragraph, {Text("\n")})},
       {{"first" + kBreak + kBreak + "second"}, {kBreak}}},
      {"other line and block separators stay inside the paragraph",
       {Block(K::Paragraph,
              {Text("a\r\nb\rc\u2029d\uFDD0e\uFDD1f"), Link("g\u2029h", "https://wn6.example/g")})},
       {{"a" + kBreak + "b" + kBreak + "c" + kBreak + "d" + kBreak + "e" + kBreak + "f"},
        {"g" + kBreak + "h", 14, 400, "https://wn6.example/g"}}},
      {"links are anchors at the block's size and weight, never bold",
       {Block(K::Paragraph, {Text("see "), Link("notes", "https://wn6.example/n", true)}),
        Block(K::Heading1, {Link("big", "https://wn6.example/b")}),
        Block(K::Paragraph, {Link("two\nlines", "https://wn6.example/t")})},
       {{"see "},
        {"notes", 14, 400, "https://wn6.example/n"},
        {"big", 19, 600, "https://wn6.example/b"},
        {"two" + kBreak + "lines", 14, 400, "https://wn6.example/t"}}},
      {"a link outside the gate is plain text",
       {Block(K::Paragraph, {Text("[x](https://evil.example/) and https://evil.example/")})},
       {{"[x](https://evil.example/) and https://evil.example/"}}},
      {"markup is text",
       {Block(K::Paragraph, {Text("<b>x</b><img src=http://127.0.0.1:1/a.png>&amp;")})},
       {{"<b>x</b><img src=http://127.0.0.1:1/a.png>&amp;"}}},
      {"bullets: a muted dot beside each item",
       {Block(K::Paragraph, {Text("before")}),
        Bullets({{Text("a "), Text("b", true)}, {Link("c", "https://wn6.example/c")}}),
        Block(K::Paragraph, {Text("after")})},
       {{"before"},
        {"\u2022", 14, 400, "", "bullet"},
        {"a ", 14, 400, "", "item"},
        {"b", 14, 600, "", "item"},
        {"\u2022", 14, 400, "", "bullet"},
        {"c", 14, 400, "https://wn6.example/c", "item"},
        {"after"}}},
  };
  QTextDocument document;
  for (const Case& c : cases) {
    NewsDocumentWriter::Write(document, c.blocks);
    EXPECT_EQ(Pieces(document), c.pieces) << c.name;
  }
  NewsDocumentWriter::Write(document, {Block(K::Paragraph, {Text("a\rb\u2029c")})});
  // Counts blocks directly: a carriage return or paragraph separator that reached the cursor
  // unchanged would have split this text into three.
  EXPECT_EQ(document.blockCount(), 1);
  // A document cannot have fewer than one block, so with no input the one left has to be hidden.
  NewsDocumentWriter::Write(document, {});
  EXPECT_FALSE(document.begin().isVisible()) << "the empty body takes no room";
}

// From the server's text to the document: only links the parser's gate let through are
// anchors; the others, and addresses written out, stay text.
TEST(NewsDocumentWriterTest, OnlyGatedLinksOfAParsedTextAreAnchors) {
  const QString allowed = "https://" + launcher::NewsLinks::ChatHost() + "/event";
  // Tries the chat host with an accepted path, a foreign host, the chat host with a path that is
  // turned down, and an address without link syntax. The host alone is therefore not enough to
  // pass.
  const QString text = "# Event [join](" + allowed +
                       ")\n\nNot [this](https://evil.example/x), not "
                       "[that](https://" +
                       launcher::NewsLinks::ChatHost() + "/admin) and not https://evil.example/y.";
  QTextDocument document;
  NewsDocumentWriter::Write(
      document, launcher::NewsMarkdown::Parse(text, launcher::NewsLinks::BuiltInHosts()));
  std::vector<std::string> anchors;
  for (const Piece& piece : Pieces(document)) {
    if (!piece.href.empty()) anchors.push_back(piece.text + " -> " + piece.href);
  }
  // The whole list is compared, so an extra anchor fails as surely as a missing one.
  EXPECT_EQ(anchors, std::vector<std::string>{"join -> " + Utf8(allowed)});
  EXPECT_TRUE(document.toPlainText().contains("https://evil.example/y")) << "shown as text";
}

TEST(NewsDocumentWriterTest, FormatsOfTheLook) {
  QTextDocument document;
  NewsDocumentWriter::Write(
      document, {Block(NewsBlockKind::Heading2, {Text("h"), Link("l", "https://wn6.example/l")}),
                 Bullets({{Text("i")}})});
  const QTextBlock heading = document.begin();
  EXPECT_EQ(heading.blockFormat().lineHeightType(), QTextBlockFormat::FixedHeight);
  // Line height follows the block's own font size: 1.45 * 16 = 23.2 for this heading.
  EXPECT_DOUBLE_EQ(heading.blockFormat().lineHeight(), 1.45 * 16);
  auto fragment = heading.begin();
  EXPECT_FALSE(fragment.fragment().charFormat().hasProperty(QTextFormat::ForegroundBrush))
      << "plain text takes the body's colour";
  // The two runs differ in format, so the link is the heading's second fragment.
  ++fragment;
  const QTextCharFormat link = fragment.fragment().charFormat();
  EXPECT_EQ(link.foreground().color(), NewsLook::Accent());
  EXPECT_EQ(link.toolTip(), "https://wn6.example/l");
  EXPECT_FALSE(link.fontUnderline()) << "underlined only under the pointer";

  // The table goes in right after a block that has text, so no empty block lies between and the
  // next block is the first cell's.
  const QTextBlock bullet = heading.next();
  EXPECT_EQ(bullet.text(), "\u2022");
  EXPECT_EQ(bullet.begin().fragment().charFormat().foreground().color(), NewsLook::Muted());
  const QTextTable* table = QTextCursor(bullet).currentTable();
  ASSERT_NE(table, nullptr);
  const QTextTableFormat format = table->format();
  EXPECT_EQ(format.columnWidthConstraints().at(0), QTextLength(QTextLength::FixedLength, 16));
  EXPECT_EQ(format.leftMargin(), 4);
  // The spacing of 8 between blocks is held by the table, because its cells ignore their blocks'
  // top margins.
  EXPECT_EQ(format.topMargin(), 8);
  EXPECT_EQ(document.toPlainText().count(QChar::ObjectReplacementCharacter), 0)
      << "no image or object can enter the document";
}

TEST(NewsDocumentWriterTest, UnderlinesOnlyTheLinkAtThePosition) {
  QTextDocument document;
  NewsDocumentWriter::Write(
      document, {Block(NewsBlockKind::Paragraph, {Link("ab", "https://wn6.example/1"), Text("-"),
                                                  Link("cd", "https://wn6.example/2")})});
  // Gives one mark for each character of "ab-cd". A cursor's character format is that of the
  // character before it, so position i + 1 reads character i.
  auto underlined = [&] {
    std::string marks;
    for (int i = 0; i < 5; ++i) {
      QTextCursor cursor(&document);
      cursor.setPosition(i + 1);
      marks += cursor.charFormat().fontUnderline() ? 'u' : '.';
    }
    return marks;
  };
  EXPECT_TRUE(NewsDocumentWriter::UnderlineLinkAt(document, 1));
  EXPECT_EQ(underlined(), "uu...");
  // Characters 0 and 1 are the same link, whose underline already matches, so no range is
  // collected.
  EXPECT_FALSE(NewsDocumentWriter::UnderlineLinkAt(document, 0)) << "same link, nothing to do";
  // Character 3 is the "c": one call takes the underline off the first link and puts it on the
  // second.
  EXPECT_TRUE(NewsDocumentWriter::UnderlineLinkAt(document, 3));
  EXPECT_EQ(underlined(), "...uu");
  // Character 2 is the dash. The result is still true, because the second link loses its
  // underline.
  EXPECT_TRUE(NewsDocumentWriter::UnderlineLinkAt(document, 2)) << "plain text: none";
  EXPECT_EQ(underlined(), ".....");
  EXPECT_FALSE(NewsDocumentWriter::UnderlineLinkAt(document, -1));
}

}  // namespace
}  // namespace wn6::app
