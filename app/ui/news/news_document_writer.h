#pragma once

// Writes a parsed news text into a text document through a cursor and character formats:
// headings, paragraphs and bullet lists with bold runs, line breaks and link anchors. Text
// always goes in as text: nothing here reads HTML or markdown, so a server text that looks
// like markup is shown as it is and never fetches anything. Only runs the parser marked as
// links (they passed the link gate) become anchors.

#include <QColor>
#include <QList>
#include <QTextDocument>

#include "launcher/core/news/news_markdown.h"

namespace wn6::app {

// The theme's colours and measures that a news body uses (pixels at scale 1).
struct NewsLook {
  static constexpr int kBlockSpacing = 8;
  static constexpr int kHeadingTopMargin = 4;
  static constexpr int kBulletsLeftMargin = 4;
  static constexpr int kBulletColumn = 16;
  static constexpr int kBulletSpacing = 4;
  static constexpr double kLineHeight = 1.45;  // times the font size
  static constexpr int kBodySize = 14;
  static constexpr int kBoldWeight = 600;
  static QColor Ink() { return QColor(0xE8, 0xEB, 0xEF); }
  static QColor Muted() { return QColor(0x8A, 0x93, 0xA2); }
  static QColor Accent() { return QColor(0x4F, 0xD1, 0xC5); }
  static constexpr double kDisabledOpacity = 0.4;
};

class NewsDocumentWriter final {
 public:
  NewsDocumentWriter() = delete;

  // Replaces the whole content of `document` with `blocks`.
  static void Write(QTextDocument& document, const QList<launcher::NewsBlock>& blocks);

  // Links look enabled (the accent colour) or disabled (the same at 40% opacity), as a link
  // whose command cannot run does; writing starts them enabled.
  static void SetLinksEnabled(QTextDocument& document, bool enabled);

  // True when the document shows nothing (no block, or only empty bullet lists): a text
  // item still reports one line of height for it.
  static bool ShowsNothing(const QTextDocument& document);

  // Underlines the link holding the character at `position` and takes the underline off
  // every other link; a position on no link (-1) only takes it off. Returns whether
  // anything changed.
  static bool UnderlineLinkAt(QTextDocument& document, int position);
};

}  // namespace wn6::app
