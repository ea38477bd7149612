#include "update/base/errors.h"

#include <gtest/gtest.h>

namespace wn6::update {
namespace {

std::exception_ptr Capture(auto&& thrower) {
  try {
    thrower();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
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
    EXPECT_EQ(dynamic_cast<const FileNotFoundException&>(e).FileName(),
              "/opt/wn6/hWN6Launcher.new");
  }

  EXPECT_EQ(TypeNameOf(Capture([] { throw OperationCanceled(); })), "OperationCanceledException");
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
    caught_as_ours = true;
  } catch (const OperationCanceled&) {
  }
  EXPECT_FALSE(caught_as_ours);
}

}  // namespace
}  // namespace wn6::update
