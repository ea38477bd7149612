/*
 * Turns an error and its causes into log text by a depth-first walk: DescribeInto writes one
 * error, asks CausesOf for the next ones and calls itself for each. DescribeException guards
 * against a null error and trims the end.
 */
#include "launcher/core/exception_text.h"

#include <vector>

#include "launcher/core/aggregate_exception.h"
#include "update/base/errors.h"

namespace wn6::launcher {
namespace {

constexpr int kMaxDescribedDepth = 8;

// The type can only be found by rethrowing. An aggregate answers with its whole list; anything
// else falls through to the single cause InnerOf finds.
std::vector<std::exception_ptr> CausesOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const AggregateException& e) {
    return e.InnerExceptions();
  } catch (...) {
  }
  if (auto inner = update::InnerOf(error)) return {std::move(inner)};
  return {};
}

void DescribeInto(QString& out, const std::exception_ptr& error, int depth,
                  const std::function<QString(const QString&)>& each_message) {
  // Depths 0 to 8 are written, nine errors in a chain; the marker follows the arrow the caller has
  // already added.
  if (depth > kMaxDescribedDepth) {
    out += QStringLiteral(" ...(more inner exceptions)");
    return;
  }
  const QString message = QString::fromStdString(update::MessageOf(error));
  out += QString::fromStdString(update::TypeNameOf(error)) + QStringLiteral(": ") +
         (each_message ? each_message(message) : message);
  for (const auto& cause : CausesOf(error)) {
    out += QStringLiteral("\n ---> ");
    DescribeInto(out, cause, depth + 1, each_message);
  }
}

}  // namespace

QString DescribeException(const std::exception_ptr& error,
                          const std::function<QString(const QString&)>& each_message) {
  if (!error) return {};
  QString out;
  DescribeInto(out, error, 0, each_message);
  // Only the end of the whole text is trimmed: an empty message leaves "Exception:".
  qsizetype end = out.size();
  while (end > 0 && out[end - 1].isSpace()) --end;
  out.truncate(end);
  return out;
}

}  // namespace wn6::launcher
