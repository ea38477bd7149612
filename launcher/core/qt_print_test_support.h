#pragma once

// Readable GoogleTest output for Qt values (tests only).

#include <QDateTime>
#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QDateTime& time, std::ostream* out) {
  *out << time.toString(Qt::ISODateWithMs).toStdString();
}
