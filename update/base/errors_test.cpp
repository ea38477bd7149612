/*
 * Builds errors with known causes, wraps them in one another and checks what the error helpers
 * report about them. Capture turns a throwing lambda into an exception_ptr, the form those helpers
 * take, so a case can hold a whole chain of causes. The cases also fix two boundaries: a message
 * alone never marks a full disk, and a cancellation is never caught as an Exception.
 */
#include "update/base/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

namespace wn6::update {
namespace {

// Returns null when `thrower` does not throw.
std::exception_ptr Capture(auto&& thrower) {
  try {
    thrower();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Only the errno a system call answered marks a full disk, wherever in the chain it sits;
// the words of a message never do.
TEST(ErrorsTest, AFullDiskIsFoundInTheChainOfCauses) {
  const auto full = Capture([] { throw IOException("No space left on device", ENOSPC); });
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool disk_full;
  };
  const Case cases[] = {
      {"no room", full, true},
      {"over quota", Capture([] { throw LocalFileException("cannot write 'a'", EDQUOT); }), true},
      {"a cause of a cause", Capture([&] {
         throw UpdateException(UpdateErrorKind::LocalWrite, "cannot write 'a'", Capture([&] {
                                 // This error and the one around it carry no errno; the answer
                                 // comes from `full`, two causes down.
                                 throw LocalFileException("cannot write 'a'", full);
                               }));
       }),
       true},
      {"a system error", Capture([] { throw std::system_error(ENOSPC, std::generic_category()); }),
       true},
      {"another errno", Capture([] { throw LocalFileException("cannot write 'a'", EIO); }), false},
      {"only the words", Capture([] { throw IOException("No space left on device"); }), false},
      {"a disk space check",
       Capture([] { throw UpdateException(UpdateErrorKind::DiskSpace, "x"); }), false},
      {"nothing", nullptr, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsDiskFull(c.error), c.disk_full) << c.name;
}

TEST(ErrorsTest, TypeNamesAndCauses) {
  const auto cause = Capture([] { throw IOException("disk"); });
  const auto wrapped =
      Capture([&] { throw UpdateException(UpdateErrorKind::LocalWrite, "cannot save", cause); });
  EXPECT_EQ(TypeNameOf(wrapped), "UpdateException");
  EXPECT_EQ(MessageOf(InnerOf(wrapped)), "disk");
  EXPECT_EQ(TypeNameOf(InnerOf(wrapped)), "IOException");
  EXPECT_EQ(InnerOf(cause), nullptr);

  // A cause attached with std::throw_with_nested is found on our types too.
  const auto nested = Capture([] {
    try {
      throw std::runtime_error("low level");
    } catch (...) {
      // Throws a type derived from both LocalFileException and std::nested_exception. Its Inner()
      // stays null, so InnerOf has to take the cause from the nested part, while TypeName() is
      // still the one of LocalFileException.
      std::throw_with_nested(LocalFileException("cannot write 'x'"));
    }
  });
  EXPECT_EQ(TypeNameOf(nested), "LocalFileException");
  EXPECT_EQ(MessageOf(InnerOf(nested)), "low level");

  // A missing file is an I/O error that keeps the path it looked for.
  try {
    throw FileNotFoundException("no verified launcher to install", "/opt/wn6/hWN6Launcher.new");
  } catch (const IOException& e) {
    EXPECT_EQ(e.TypeName(), "FileNotFoundException");
    // A cast to a reference throws std::bad_cast on a mismatch, so this line also proves the
    // object's type survived the catch by base.
    EXPECT_EQ(dynamic_cast<const FileNotFoundException&>(e).FileName(),
              "/opt/wn6/hWN6Launcher.new");
  }

  EXPECT_EQ(TypeNameOf(Capture([] { throw OperationCanceled(); })), "OperationCanceledException");
  // std::invalid_argument is also a logic_error; the more specific name has to win.
  EXPECT_EQ(TypeNameOf(Capture([] { throw std::invalid_argument("x"); })), "ArgumentException");
}

TEST(ErrorsTest, CancellationIsNotOurException) {
  const auto canceled = Capture([] { throw OperationCanceled(); });
  EXPECT_THROW(RethrowIfCanceled(canceled), OperationCanceled);
  EXPECT_NO_THROW(RethrowIfCanceled(Capture([] { throw IOException("x"); })));
  bool caught_as_ours = false;
  try {
    std::rethrow_exception(canceled);
  } catch (const Exception&) {
    // Reached only if cancellation became part of the Exception family, as this clause is tried
    // first.
    caught_as_ours = true;
  } catch (const OperationCanceled&) {
  }
  EXPECT_FALSE(caught_as_ours);
}

}  // namespace
}  // namespace wn6::update
