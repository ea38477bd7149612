/*
 * Builds the text pairs for the current user and runs a message through them, each pair working on
 * the result of the one before. The order in UserRedactions matters: an account name is often part
 * of the profile path, and masking it first would leave a path the folder's pair no longer
 * matches. Matching is done on upper-cased copies, while the output is cut from the original text.
 */
#include "launcher/core/redaction.h"

#include <QDir>

#include <pwd.h>
#include <unistd.h>

#include "update/base/ignore_case.h"

namespace wn6::launcher {
namespace {

QString ProfileFolder() { return QDir::homePath(); }

QString AccountName() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A result of 0 with no entry found means the user id is unknown, so both are tested. The name
  // points into the buffer and has to be converted before the buffer goes away.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    return QString::fromLocal8Bit(found->pw_name);
  }
  return qEnvironmentVariable("USER");
}

// Upper-cases one UTF-16 unit the way ordinal comparison ignoring case does.
char16_t UpperUnit(char16_t unit) {
  // Half of a surrogate pair has no upper case of its own, so letters outside the 16-bit range
  // match only in the same case.
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
  const char32_t upper = update::ToUpperSimple(unit);
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

// One unit in, one unit out, so a position in the copy is the same position in the original. Full
// upper-casing could lengthen the text, as "ß" becomes "SS", and shift every later match.
QString UpperUnits(const QString& text) {
  QString upper(text.size(), Qt::Uninitialized);
  for (qsizetype i = 0; i < text.size(); ++i) upper[i] = QChar(UpperUnit(text[i].unicode()));
  return upper;
}

QString ReplaceIgnoringCase(const QString& text, const QString& needle,
                            const QString& replacement) {
  const QString upper_text = UpperUnits(text);
  const QString upper_needle = UpperUnits(needle);
  QString result;
  qsizetype from = 0;
  for (;;) {
    const qsizetype at = upper_text.indexOf(upper_needle, from, Qt::CaseSensitive);
    if (at < 0) break;
    result += QStringView(text).mid(from, at - from);
    result += replacement;
    // Goes on behind the match, so matches do not overlap and the replacement just inserted is not
    // searched by this pair.
    from = at + needle.size();
  }
  // Still 0 only when nothing matched, because the needle has at least one unit: Redact skips
  // empty texts.
  if (from == 0) return text;
  result += QStringView(text).mid(from);
  return result;
}

}  // namespace

void AddRedaction(std::vector<Redaction>& redactions, const QString& text,
                  const QString& replacement) {
  // Also drops an empty text, such as an account name that could not be found.
  if (text.size() <= 1) return;
  redactions.push_back({text, replacement});
}

std::vector<Redaction> UserRedactions() {
  std::vector<Redaction> redactions;
  AddRedaction(redactions, ProfileFolder(), QStringLiteral("%USERPROFILE%"));
  AddRedaction(redactions, AccountName(), QStringLiteral("<user>"));
  return redactions;
}

QString Redact(const std::vector<Redaction>& redactions, const QString& message) {
  QString text = message;
  for (const auto& pair : redactions) {
    // An empty text matches everywhere and would never let the search move on.
    if (pair.text.isEmpty()) continue;
    text = ReplaceIgnoringCase(text, pair.text, pair.replacement);
  }
  return text;
}

}  // namespace wn6::launcher
