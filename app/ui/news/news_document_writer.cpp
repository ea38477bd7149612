#include "app/ui/news/news_document_writer.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextTable>

#include <vector>

namespace wn6::app {

namespace {

using launcher::NewsBlock;
using launcher::NewsBlockKind;
using launcher::NewsRun;

struct BlockLook {
  int size = NewsLook::kBodySize;
  int weight = 0;  // 0: the runs carry no weight of their own
  int top_margin = 0;
};

BlockLook LookOf(NewsBlockKind kind) {
  switch (kind) {
    case NewsBlockKind::Heading1:
      return {19, 600, NewsLook::kHeadingTopMargin};
    case NewsBlockKind::Heading2:
      return {16, 600, NewsLook::kHeadingTopMargin};
    case NewsBlockKind::Heading3:
      return {14, 700, NewsLook::kHeadingTopMargin};
    case NewsBlockKind::Paragraph:
    case NewsBlockKind::Bullets:
      break;
  }
  return {};
}

QTextCharFormat TextFormat(const BlockLook& look) {
  QTextCharFormat format;
  format.setProperty(QTextFormat::FontPixelSize, look.size);
  if (look.weight != 0) format.setFontWeight(look.weight);
  return format;
}

QTextBlockFormat ParagraphFormat(const BlockLook& look, double top_margin) {
  QTextBlockFormat format;
  format.setTopMargin(top_margin);
  format.setLineHeight(NewsLook::kLineHeight * look.size, QTextBlockFormat::FixedHeight);
  return format;
}

// Line breaks inside the block. A cursor would start a new block at a line feed, a carriage
// return, a paragraph separator or a frame mark; server text must not split a paragraph (or
// a link) into blocks of its own.
QString WithLineBreaks(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  for (QChar& c : text) {
    if (c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == u'\uFDD0' ||
        c == u'\uFDD1') {
      c = QChar::LineSeparator;
    }
  }
  return text;
}

void WriteRun(QTextCursor& cursor, const NewsRun& run, const BlockLook& look) {
  QTextCharFormat format = TextFormat(look);
  if (run.href) {
    // Bold is not applied to a link: it shows the weight of the text around it.
    format.setAnchor(true);
    format.setAnchorHref(*run.href);
    format.setToolTip(*run.href);
    format.setForeground(NewsLook::Accent());
  } else if (run.bold) {
    format.setFontWeight(NewsLook::kBoldWeight);
  }
  cursor.insertText(WithLineBreaks(run.text), format);
}

// Fills the cursor's (empty) block with one wrapping paragraph.
void WriteParagraph(QTextCursor& cursor, const QList<NewsRun>& runs, const BlockLook& look,
                    double top_margin) {
  cursor.setBlockFormat(ParagraphFormat(look, top_margin));
  cursor.setBlockCharFormat(TextFormat(look));
  for (const NewsRun& run : runs) WriteRun(cursor, run, look);
}

// One row per item: a muted bullet in a fixed column, the item's text wrapping beside it.
// Cells and the block after a table ignore their blocks' top margins, so the spacing between
// rows is cell padding and the spacing after a table is the table's bottom margin.
QTextTable* WriteBullets(QTextCursor& cursor, const QList<QList<NewsRun>>& items,
                         double top_margin) {
  QTextTableFormat format;
  format.setBorder(0);
  format.setBorderStyle(QTextFrameFormat::BorderStyle_None);
  format.setCellPadding(0);
  format.setCellSpacing(0);
  format.setMargin(0);
  format.setTopMargin(top_margin);
  format.setLeftMargin(NewsLook::kBulletsLeftMargin);
  format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
  format.setColumnWidthConstraints({QTextLength(QTextLength::FixedLength, NewsLook::kBulletColumn),
                                    QTextLength(QTextLength::VariableLength, 0)});
  QTextTable* table = cursor.insertTable(items.size(), 2, format);
  const BlockLook look;
  for (int row = 0; row < items.size(); ++row) {
    QTextCursor bullet = table->cellAt(row, 0).firstCursorPosition();
    bullet.setBlockFormat(ParagraphFormat(look, 0));
    QTextCharFormat muted = TextFormat(look);
    muted.setForeground(NewsLook::Muted());
    bullet.insertText(QStringLiteral("\u2022"), muted);
    QTextCursor text = table->cellAt(row, 1).firstCursorPosition();
    WriteParagraph(text, items[row], look, 0);
    // A cell's format is its first block's character format, so it is set after the text.
    for (int column = 0; column < 2; ++column) {
      QTextTableCell cell = table->cellAt(row, column);
      QTextTableCellFormat cell_format = cell.format().toTableCellFormat();
      cell_format.setTopPadding(row == 0 ? 0 : NewsLook::kBulletSpacing);
      cell.setFormat(cell_format);
    }
  }
  cursor.movePosition(QTextCursor::End);
  return table;
}

void SetBottomMargin(QTextTable& table, double margin) {
  QTextTableFormat format = table.format();
  format.setBottomMargin(margin);
  table.setFormat(format);
}

// The document's first block ignores its top margin and its last block its bottom margin;
// the document's own frame carries them instead.
void SetFrameMargins(QTextDocument& document, double top, double bottom) {
  QTextFrameFormat format = document.rootFrame()->frameFormat();
  format.setTopMargin(top);
  format.setBottomMargin(bottom);
  document.rootFrame()->setFrameFormat(format);
}

// An empty block the document keeps (before or after a table, or with no text at all) takes
// no room.
void CollapseBlock(QTextCursor& cursor) {
  QTextBlock block = cursor.block();
  block.setVisible(false);
  QTextBlockFormat format;
  format.setLineHeight(0, QTextBlockFormat::FixedHeight);
  cursor.setBlockFormat(format);
  QTextCharFormat tiny;
  tiny.setProperty(QTextFormat::FontPixelSize, 1);
  cursor.setBlockCharFormat(tiny);
  cursor.document()->markContentsDirty(block.position(), block.length());
}

// Merges a format into every link whose own format `differs` says needs it. The ranges are
// collected first: changing a format invalidates the fragment iterators.
template <typename Differs, typename Change>
bool ChangeLinks(QTextDocument& document, Differs differs, Change change) {
  struct Range {
    int start;
    int end;
    QTextCharFormat format;
  };
  std::vector<Range> ranges;
  for (QTextBlock block = document.begin(); block != document.end(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.charFormat().isAnchor() || !differs(fragment)) continue;
      ranges.push_back(
          {fragment.position(), fragment.position() + fragment.length(), change(fragment)});
    }
  }
  for (const Range& range : ranges) {
    QTextCursor cursor(&document);
    cursor.setPosition(range.start);
    cursor.setPosition(range.end, QTextCursor::KeepAnchor);
    cursor.mergeCharFormat(range.format);
  }
  return !ranges.empty();
}

}  // namespace

void NewsDocumentWriter::Write(QTextDocument& document, const QList<NewsBlock>& blocks) {
  document.clear();
  SetFrameMargins(document, 0, 0);
  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  // Every block but the first is spaced from the one before; an empty bullet list still
  // counts as one, so its spacing is carried to the next block.
  double carried = 0;
  bool first = true;
  // The document starts with one empty block and keeps one after each table: the next
  // paragraph fills that block instead of adding one. A table goes after the cursor's
  // block, so an empty block before a table stays and is collapsed.
  bool in_empty_block = true;
  QTextTable* table_before = nullptr;  // the table just before the cursor's empty block
  for (const NewsBlock& block : blocks) {
    const double top = carried + (first ? 0 : NewsLook::kBlockSpacing);
    first = false;
    if (block.kind == NewsBlockKind::Bullets && block.items.isEmpty()) {
      carried = top;
      continue;
    }
    carried = 0;
    if (block.kind == NewsBlockKind::Bullets) {
      if (in_empty_block) CollapseBlock(cursor);
      table_before = WriteBullets(cursor, block.items, top);
      in_empty_block = true;
      continue;
    }
    if (!in_empty_block) cursor.insertBlock();
    const BlockLook look = LookOf(block.kind);
    const double margin = top + look.top_margin;
    if (table_before) {
      SetBottomMargin(*table_before, margin);
      WriteParagraph(cursor, block.runs, look, 0);
    } else if (cursor.block() == document.firstBlock()) {
      SetFrameMargins(document, margin, 0);
      WriteParagraph(cursor, block.runs, look, 0);
    } else {
      WriteParagraph(cursor, block.runs, look, margin);
    }
    table_before = nullptr;
    in_empty_block = false;
  }
  // The spacing before a trailing empty bullet list is still room the body takes.
  if (carried > 0 && table_before) SetBottomMargin(*table_before, carried);
  if (carried > 0 && !in_empty_block) {
    SetFrameMargins(document, document.rootFrame()->frameFormat().topMargin(), carried);
  }
  if (in_empty_block) CollapseBlock(cursor);
  cursor.endEditBlock();
}

bool NewsDocumentWriter::ShowsNothing(const QTextDocument& document) {
  return document.blockCount() == 1 && !document.begin().isVisible();
}

bool NewsDocumentWriter::UnderlineLinkAt(QTextDocument& document, int position) {
  return ChangeLinks(
      document,
      [&](const QTextFragment& link) {
        return link.charFormat().fontUnderline() != link.contains(position);
      },
      [&](const QTextFragment& link) {
        QTextCharFormat format;
        format.setFontUnderline(link.contains(position));
        return format;
      });
}

void NewsDocumentWriter::SetLinksEnabled(QTextDocument& document, bool enabled) {
  QColor colour = NewsLook::Accent();
  if (!enabled) colour.setAlphaF(NewsLook::kDisabledOpacity);
  ChangeLinks(
      document,
      [&](const QTextFragment& link) { return link.charFormat().foreground().color() != colour; },
      [&](const QTextFragment&) {
        QTextCharFormat format;
        format.setForeground(colour);
        return format;
      });
}

}  // namespace wn6::app
