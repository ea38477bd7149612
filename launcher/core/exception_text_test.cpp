/*
 * Compares DescribeException with complete expected texts, row by row. The tables cover causes
 * held by the update library's errors, lists held by AggregateException, standard exceptions that
 * need a mapped name, and causes attached by std::throw_with_nested. Chain and Nested build the
 * linked errors; no row passes a message filter, so messages appear as they are.
 */
#include "launcher/core/exception_text.h"

#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/core/aggregate_exception.h"
#include "launcher/core/qt_print_test_support.h"
#include "update/base/errors.h"

namespace wn6::launcher {
namespace {

// Builds from the innermost error outwards, since each error takes its cause when it is made.
// Chain(2) makes "level 1" first, without a cause, then wraps it in "level 0", so the numbers rise
// in the order the text shows them.
std::exception_ptr Chain(int depth) {
  std::exception_ptr inner;
  for (int i = depth - 1; i >= 0; --i) {
    inner = std::make_exception_ptr(update::IOException("level " + std::to_string(i), inner));
  }
  return inner;
}

// `outer` thrown by std::throw_with_nested while `inner` is being handled.
template <class Outer>
std::exception_ptr Nested(Outer outer, const std::exception_ptr& inner) {
  // std::throw_with_nested records the exception being handled at that moment, so it has to be
  // called inside the handler for `inner`. The outer try then catches the combined error and hands
  // it back as a pointer.
  try {
    try {
      std::rethrow_exception(inner);
    } catch (...) {
      std::throw_with_nested(outer);
    }
  } catch (...) {
    return std::current_exception();
  }
}

TEST(ExceptionTextTest, ChainsAndAggregates) {
  QString nine_deep;
  // Levels 0 to 8, with an arrow before all but the first: the longest chain that is written
  // whole.
  for (int i = 0; i < 9; ++i) {
    if (i > 0) nine_deep += QStringLiteral("\n ---> ");
    nine_deep += QStringLiteral("IOException: level %1").arg(i);
  }
  struct Case {
    const char* name;
    std::exception_ptr error;
    QString text;
  };
  // The chain of ten has two blanks before the dots, one ending the arrow and one starting the
  // marker. In the aggregate of chains the first cause is followed down to its end before the
  // second begins, and both use the same arrow without indentation. The null error gives an empty
  // text, not a type name.
  const std::vector<Case> cases = {
      {"one",
       std::make_exception_ptr(
           update::UpdateException(update::UpdateErrorKind::DiskSpace, "not enough space")),
       QStringLiteral("UpdateException: not enough space")},
      {"cause kept by the library",
       std::make_exception_ptr(update::UpdateException(
           update::UpdateErrorKind::LocalWrite, "cannot replace 'a'",
           std::make_exception_ptr(update::LocalFileException("access denied")))),
       QStringLiteral("UpdateException: cannot replace 'a'\n ---> LocalFileException: access "
                      "denied")},
      // Nine levels are whole; the tenth becomes the marker right after the arrow.
      {"nine deep is whole", Chain(9), nine_deep},
      {"ten deep", Chain(10), nine_deep + QStringLiteral("\n --->  ...(more inner exceptions)")},
      {"aggregate",
       std::make_exception_ptr(AggregateException(
           "two ranges failed", {std::make_exception_ptr(update::TimeoutException("a")),
                                 std::make_exception_ptr(update::InvalidDataException("b"))})),
       QStringLiteral("AggregateException: two ranges failed\n ---> TimeoutException: a\n ---> "
                      "InvalidDataException: b")},
      {"aggregate of chains",
       std::make_exception_ptr(AggregateException(
           "all mirrors failed",
           {Chain(2), std::make_exception_ptr(update::TimeoutException("slow"))})),
       QStringLiteral("AggregateException: all mirrors failed\n ---> IOException: level 0\n ---> "
                      "IOException: level 1\n ---> TimeoutException: slow")},
      {"cancellation", std::make_exception_ptr(update::OperationCanceled()),
       QStringLiteral("OperationCanceledException: The operation was canceled.")},
      {"trailing blanks go", std::make_exception_ptr(update::IOException("idx \n ")),
       QStringLiteral("IOException: idx")},
      {"no error", nullptr, QString()},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribeException(c.error), c.text) << c.name;
}

TEST(ExceptionTextTest, StandardErrorsGoByTheLibrarysShortNames) {
  struct Case {
    std::exception_ptr error;
    QString text;
  };
  // The message of std::system_error joins its own text and that of the error code, so the
  // expected value asks the code for its wording, which differs between platforms. A thrown int
  // has no message; the blank after the colon is trimmed and leaves "Exception:".
  const std::vector<Case> cases = {
      {std::make_exception_ptr(std::runtime_error("boom")), QStringLiteral("Exception: boom")},
      {std::make_exception_ptr(std::out_of_range("idx")),
       QStringLiteral("ArgumentOutOfRangeException: idx")},
      {std::make_exception_ptr(std::invalid_argument("bad")),
       QStringLiteral("ArgumentException: bad")},
      {std::make_exception_ptr(std::logic_error("twice")),
       QStringLiteral("InvalidOperationException: twice")},
      {std::make_exception_ptr(
           std::system_error(std::make_error_code(std::errc::io_error), "read")),
       QStringLiteral("IOException: read: ") +
           QString::fromStdString(std::make_error_code(std::errc::io_error).message())},
      {std::make_exception_ptr(std::bad_alloc()),
       QStringLiteral("OutOfMemoryException: std::bad_alloc")},
      {std::make_exception_ptr(42), QStringLiteral("Exception:")},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribeException(c.error), c.text);
}

// Here the causes are not passed to a constructor but attached by the standard library, and they
// must be found whichever of the two errors belongs to the update library.
TEST(ExceptionTextTest, NestedExceptionsAreCauses) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    QString text;
  };
  // In the row of three levels the inner Nested call runs first, and its result, already carrying
  // "low", becomes the cause of "top".
  const std::vector<Case> cases = {
      {"library over standard",
       Nested(update::IOException("outer"), std::make_exception_ptr(std::runtime_error("inner"))),
       QStringLiteral("IOException: outer\n ---> Exception: inner")},
      {"standard over library",
       Nested(std::runtime_error("outer"),
              std::make_exception_ptr(update::LocalFileException("inner"))),
       QStringLiteral("Exception: outer\n ---> LocalFileException: inner")},
      {"three levels",
       Nested(std::logic_error("top"),
              Nested(std::runtime_error("mid"), std::make_exception_ptr(std::out_of_range("low")))),
       QStringLiteral("InvalidOperationException: top\n ---> Exception: mid\n ---> "
                      "ArgumentOutOfRangeException: low")},
  };
  // The row's name is printed on failure, as the error itself cannot be shown.
  for (const auto& c : cases) EXPECT_EQ(DescribeException(c.error), c.text) << c.name;
}

}  // namespace
}  // namespace wn6::launcher
