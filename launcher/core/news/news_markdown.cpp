#include "launcher/core/news/news_markdown.h"

#include <QRegularExpression>
#include <QStringList>

#include <functional>

#include "launcher/core/news/news_links.h"
#include "launcher/core/variant_list.h"

namespace wn6::launcher {

namespace {

// \s must mean Unicode white space, as in the rest of the launcher's text rules.
constexpr auto kPatternOptions = QRegularExpression::UseUnicodePropertiesOption;
// The engine would otherwise re-validate the whole subject on every search, which turns a
// text with many matches quadratic. Every subject passes through ValidUtf16 first.
constexpr auto kMatchOptions = QRegularExpression::DontCheckSubjectStringMatchOption;

// Lone surrogates (possible in JSON escapes) become U+FFFD, so the engine only ever sees
// valid UTF-16.
QString ValidUtf16(const QString& text) {
  if (QStringView(text).isValidUtf16()) return text;
  QString out = text;
  for (qsizetype i = 0; i < out.size(); ++i) {
    if (out[i].isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate()) {
      ++i;
    } else if (out[i].isSurrogate()) {
      out[i] = QChar::ReplacementCharacter;
    }
  }
  return out;
}

QRegularExpressionMatch MatchFrom(const QRegularExpression& re, const QString& subject,
                                  qsizetype offset, bool anchored = false) {
  QRegularExpression::MatchOptions options = kMatchOptions;
  if (anchored) options |= QRegularExpression::AnchorAtOffsetMatchOption;
  return re.match(subject, offset, QRegularExpression::NormalMatch, options);
}

const QRegularExpression& LinkPattern() {
  static const QRegularExpression re(QStringLiteral(R"(\[([^\]\n]*)\]\(([^)\s]*)\))"),
                                     kPatternOptions);
  return re;
}

// The optional tail is lazy, so a bold span ends at the first closing pair: with a greedy
// tail, "**5** maps and **3** modes" would make "5** maps and " bold.
const QRegularExpression& BoldPattern() {
  static const QRegularExpression re(QStringLiteral(R"(\*\*([^*\n](?:[^\n]*?[^*\n])??)\*\*)"),
                                     kPatternOptions);
  return re;
}

const QRegularExpression& HeadingPattern() {
  static const QRegularExpression re(QStringLiteral(R"(^(#{1,3})\s+(.*)$)"), kPatternOptions);
  return re;
}

const QRegularExpression& BulletPattern() {
  static const QRegularExpression re(QStringLiteral(R"(^\s*[-*]\s+(.*)$)"), kPatternOptions);
  return re;
}

// Where a link's address part stops: the first ")" or white space, with the same meaning
// of white space as the link pattern.
const QRegularExpression& AddressStopPattern() {
  static const QRegularExpression re(QStringLiteral(R"([)\s])"), kPatternOptions);
  return re;
}

struct Found {
  qsizetype start = 0;
  qsizetype end = 0;
  QString label;    // group 1
  QString address;  // group 2 (links only)
};

Found ToFound(const QRegularExpressionMatch& m) {
  return Found{m.capturedStart(0), m.capturedEnd(0), m.captured(1), m.captured(2)};
}

// Remembers the leftmost match found from some earlier position. A match that starts at or
// after the current position is still the leftmost one from there (neither pattern looks
// behind), and "nothing from p" stays true for every later position; so every search starts
// where the last one found something, which keeps a whole inline parse linear.
class MatchCache {
 public:
  explicit MatchCache(std::function<std::optional<Found>(qsizetype)> find)
      : find_(std::move(find)) {}

  const std::optional<Found>& At(qsizetype pos) {
    if (!searched_ || (found_ && found_->start < pos)) {
      found_ = find_(pos);
      searched_ = true;
    }
    return found_;
  }

 private:
  std::function<std::optional<Found>(qsizetype)> find_;
  std::optional<Found> found_;
  bool searched_ = false;
};

// Finds link matches without letting the regex engine rescan the rest of a line from every
// "[" (quadratic on "[[[[..." or "[](" repeated, where no match exists). A match starting at
// "[" can only close at the first "]" or LF after it, and its address only at the first ")"
// or white space after "](": every "[" before that "]" shares one fate, so one look settles
// them all. The pattern itself confirms each candidate.
class LinkFinder {
 public:
  explicit LinkFinder(const QString& text) : text_(text) {}

  std::optional<Found> From(qsizetype pos) {
    const qsizetype n = text_.size();
    qsizetype i = pos;
    while ((i = text_.indexOf(u'[', i)) >= 0) {
      qsizetype j = i + 1;
      while (j < n && text_[j] != u']' && text_[j] != u'\n') ++j;
      if (j >= n) return std::nullopt;
      if (text_[j] == u']' && j + 1 < n && text_[j + 1] == u'(') {
        const qsizetype stop = AddressStop(j + 2);
        if (stop < n && text_[stop] == u')') {
          const QRegularExpressionMatch m = MatchFrom(LinkPattern(), text_, i, true);
          if (m.hasMatch()) return ToFound(m);
        }
      }
      i = j + 1;
    }
    return std::nullopt;
  }

 private:
  // First ")" or white space at or after `from` (text size when none); queries only move
  // forward, so one cached answer serves every query up to it.
  qsizetype AddressStop(qsizetype from) {
    if (from < stop_from_ || from > stop_) {
      const QRegularExpressionMatch m = MatchFrom(AddressStopPattern(), text_, from);
      stop_ = m.hasMatch() ? m.capturedStart(0) : text_.size();
      stop_from_ = from;
    }
    return stop_;
  }

  const QString& text_;
  qsizetype stop_from_ = 0;
  qsizetype stop_ = -1;
};

std::optional<Found> FindBold(const QString& text, qsizetype pos) {
  const QRegularExpressionMatch m = MatchFrom(BoldPattern(), text, pos);
  if (!m.hasMatch()) return std::nullopt;
  return ToFound(m);
}

QString TrimEnd(const QString& text) {
  qsizetype end = text.size();
  while (end > 0 && text[end - 1].isSpace()) --end;
  return text.left(end);
}

QString BoolText(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

QString RunsText(const QList<NewsRun>& runs) {
  QStringList parts;
  for (const NewsRun& run : runs) parts << run.ToString();
  return u'[' + parts.join(QStringLiteral(", ")) + u']';
}

class BlockBuilder {
 public:
  explicit BlockBuilder(const QSet<QString>& hosts) : hosts_(hosts) {}

  void AddLine(const QString& raw_line) {
    const QString line = TrimEnd(raw_line);
    if (line.isEmpty()) {
      FlushBullets();
      return;
    }
    if (const QRegularExpressionMatch m = MatchFrom(HeadingPattern(), line, 0); m.hasMatch()) {
      FlushBullets();
      const auto kind = static_cast<NewsBlockKind>(m.capturedLength(1));
      blocks_.append(NewsBlock{kind, Inline(m.captured(2).trimmed()), {}});
      return;
    }
    if (const QRegularExpressionMatch m = MatchFrom(BulletPattern(), line, 0); m.hasMatch()) {
      FlushParagraph();
      if (!bullets_) bullets_.emplace();
      bullets_->append(Inline(m.captured(1).trimmed()));
      return;
    }
    if (bullets_) FlushBullets();
    paragraph_.append(line.trimmed());
  }

  QList<NewsBlock> Finish() {
    FlushBullets();
    return std::move(blocks_);
  }

 private:
  QList<NewsRun> Inline(const QString& text) const {
    return NewsMarkdown::ParseInline(text, hosts_, false);
  }

  void FlushParagraph() {
    if (paragraph_.isEmpty()) return;
    blocks_.append(NewsBlock{NewsBlockKind::Paragraph, Inline(paragraph_.join(u'\n')), {}});
    paragraph_.clear();
  }

  void FlushBullets() {
    FlushParagraph();
    if (!bullets_) return;
    blocks_.append(NewsBlock{NewsBlockKind::Bullets, {}, std::move(*bullets_)});
    bullets_.reset();
  }

  const QSet<QString>& hosts_;
  QList<NewsBlock> blocks_;
  QStringList paragraph_;
  std::optional<QList<QList<NewsRun>>> bullets_;
};

}  // namespace

QString NewsRun::ToString() const {
  return QStringLiteral("NewsRun { Text = %1, Bold = %2, Href = %3 }")
      .arg(text, BoolText(bold), href.value_or(QString()));
}

QString ToString(NewsBlockKind kind) {
  switch (kind) {
    case NewsBlockKind::Paragraph:
      return QStringLiteral("Paragraph");
    case NewsBlockKind::Heading1:
      return QStringLiteral("Heading1");
    case NewsBlockKind::Heading2:
      return QStringLiteral("Heading2");
    case NewsBlockKind::Heading3:
      return QStringLiteral("Heading3");
    case NewsBlockKind::Bullets:
      return QStringLiteral("Bullets");
  }
  return QString::number(static_cast<int>(kind));
}

QString NewsBlock::ToString() const {
  QStringList item_texts;
  for (const QList<NewsRun>& item : items) item_texts << RunsText(item);
  return QStringLiteral("NewsBlock { Kind = %1, Runs = %2, Items = [%3], IsBullets = %4 }")
      .arg(wn6::launcher::ToString(kind), RunsText(runs), item_texts.join(QStringLiteral(", ")),
           BoolText(IsBullets()));
}

QList<NewsBlock> NewsMarkdown::Parse(const QString& text, const QSet<QString>& hosts) {
  QString normalized = ValidUtf16(text);
  normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
  normalized = NewsLinks::Clean(normalized, true);

  BlockBuilder builder(hosts);
  for (const QString& line : normalized.split(u'\n')) builder.AddLine(line);
  return builder.Finish();
}

QList<NewsRun> NewsMarkdown::ParseInline(const QString& raw_text, const QSet<QString>& hosts,
                                         bool bold) {
  const QString text = ValidUtf16(raw_text);
  QList<NewsRun> runs;
  const auto add = [&](QString run_text, std::optional<QString> href = std::nullopt) {
    NewsRun run{std::move(run_text), bold, std::move(href)};
    if (HasText(run)) runs.append(std::move(run));
  };

  LinkFinder link_finder(text);
  MatchCache links([&](qsizetype pos) { return link_finder.From(pos); });
  MatchCache bolds([&](qsizetype pos) { return FindBold(text, pos); });

  qsizetype pos = 0;
  while (pos < text.size()) {
    const std::optional<Found>& link = links.At(pos);
    const std::optional<Found> no_bold;
    const std::optional<Found>& strong = bold ? no_bold : bolds.At(pos);

    const bool link_wins = link && (!strong || strong->start >= link->start);
    if (!link_wins && !strong) {
      add(text.mid(pos));
      break;
    }
    const Found& match = link_wins ? *link : *strong;
    add(text.mid(pos, match.start - pos));
    if (link_wins) {
      const bool usable =
          NewsLinks::IsAllowed(match.address, hosts, false) && !match.label.trimmed().isEmpty();
      add(match.label, usable ? std::optional<QString>(match.address) : std::nullopt);
    } else {
      runs.append(ParseInline(match.label, hosts, true));
    }
    pos = match.end;
  }
  return runs;
}

QVariantList NewsBlock::RunsList() const { return ToVariantList(runs); }

QVariantList NewsBlock::ItemsList() const {
  QVariantList list;
  for (const QList<NewsRun>& item : items) list.append(QVariant(ToVariantList(item)));
  return list;
}

}  // namespace wn6::launcher
