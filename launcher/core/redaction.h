#pragma once

// The masking of log lines: pairs of a text and its replacement, applied in order, every
// occurrence replaced ignoring case (ordinal, one UTF-16 unit at a time). The user's own
// pairs hide the profile folder first, so a path below it reads "%USERPROFILE%" and the rest
// of the path, and then the account name anywhere else as "<user>".

#include <QString>

#include <vector>

namespace wn6::launcher {

struct Redaction {
  QString text;
  QString replacement;
  bool operator==(const Redaction&) const = default;
};

// Adds the pair only when `text` is longer than one character: a one-letter account name
// would mask half of every line.
void AddRedaction(std::vector<Redaction>& redactions, const QString& text,
                  const QString& replacement);

// The profile folder and the account name of the user running the process.
std::vector<Redaction> UserRedactions();

// A pair with an empty text masks nothing.
QString Redact(const std::vector<Redaction>& redactions, const QString& message);

}  // namespace wn6::launcher
