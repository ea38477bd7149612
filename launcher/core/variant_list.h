#pragma once

// Lists of value types as QML reads them: a QVariantList of the values (gadgets), which a
// view binds without any type of ours registered as a sequence.

#include <QList>
#include <QVariant>
#include <QVariantList>

namespace wn6::launcher {

template <typename T>
QVariantList ToVariantList(const QList<T>& values) {
  QVariantList list;
  list.reserve(values.size());
  for (const T& value : values) list.append(QVariant::fromValue(value));
  return list;
}

}  // namespace wn6::launcher
