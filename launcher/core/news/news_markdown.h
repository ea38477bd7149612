#pragma once

// The small markdown subset of news bodies: "#".."###" headings, "-"/"*" bullets, paragraphs,
// "**bold**" and "[label](https://...)" links. Server text is untrusted: parsing never
// fails and runs in time linear in the text, whatever the text holds.

#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <optional>

namespace wn6::launcher {

struct NewsRun {
  Q_GADGET
  Q_PROPERTY(QString text MEMBER text)
  Q_PROPERTY(bool bold MEMBER bold)
  Q_PROPERTY(QString href READ HrefText)
  Q_PROPERTY(bool isLink READ IsLink)

 public:
  QString text;
  bool bold = false;
  std::optional<QString> href;  // set only for a link that passed the address gate

  QString HrefText() const { return href.value_or(QString()); }
  bool IsLink() const { return href.has_value(); }
  bool operator==(const NewsRun&) const = default;
  // "NewsRun { Text = ..., Bold = True|False, Href = ... }"
  QString ToString() const;
};

enum class NewsBlockKind { Paragraph = 0, Heading1 = 1, Heading2 = 2, Heading3 = 3, Bullets = 4 };

QString ToString(NewsBlockKind kind);

struct NewsBlock {
  Q_GADGET
  Q_PROPERTY(int kind READ KindValue)
  Q_PROPERTY(QVariantList runs READ RunsList)
  Q_PROPERTY(QVariantList items READ ItemsList)
  Q_PROPERTY(bool isBullets READ IsBullets)

 public:
  NewsBlockKind kind = NewsBlockKind::Paragraph;
  QList<NewsRun> runs;          // paragraph or heading text; empty for bullets
  QList<QList<NewsRun>> items;  // one run list per bullet; empty for the other kinds

  bool IsBullets() const { return kind == NewsBlockKind::Bullets; }
  int KindValue() const { return static_cast<int>(kind); }
  QVariantList RunsList() const;
  QVariantList ItemsList() const;  // one QVariantList of runs per bullet
  bool operator==(const NewsBlock&) const = default;
  // "NewsBlock { Kind = ..., Runs = [...], Items = [[...], ...], IsBullets = ... }"
  QString ToString() const;
};

class NewsMarkdown final {
 public:
  NewsMarkdown() = delete;

  // Blocks of a news body; a null text counts as empty. Links must pass
  // NewsLinks::IsAllowed in link mode with `hosts`, else they stay as plain label text.
  static QList<NewsBlock> Parse(const QString& text, const QSet<QString>& hosts);

  // Runs of one paragraph, heading or bullet. Inside bold text no further bold is searched,
  // links still are.
  static QList<NewsRun> ParseInline(const QString& text, const QSet<QString>& hosts, bool bold);

  static bool HasText(const NewsRun& run) { return !run.text.isEmpty(); }
};

}  // namespace wn6::launcher
