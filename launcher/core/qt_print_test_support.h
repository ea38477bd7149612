#pragma once

// Readable GoogleTest output for Qt values (tests only).

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
// One quoted text a line, so two lists of output lines can be told apart at a glance.
inline void PrintTo(const QStringList& texts, std::ostream* out) {
  *out << '{';
  for (const QString& text : texts) *out << "\n  \"" << text.toStdString() << '"';
  *out << (texts.isEmpty() ? "}" : "\n}");
}
inline void PrintTo(const QDateTime& time, std::ostream* out) {
  *out << time.toString(Qt::ISODateWithMs).toStdString();
}
