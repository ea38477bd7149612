#include "update/folder/local_write_stream.h"

#include <gtest/gtest.h>

#include <system_error>

#include "testing/memory_streams.h"
#include "update/base/errors.h"

namespace wn6::update {
namespace {

class FailingStream : public WriteStream {
 public:
  explicit FailingStream(std::exception_ptr error) : error_(std::move(error)) {}
  void Write(std::span<const char>, std::stop_token) override { std::rethrow_exception(error_); }

 private:
  std::exception_ptr error_;
};

TEST(LocalWriteStreamTest, ForwardsBytes) {
  testing::StringWriteStream inner;
  LocalWriteStream stream(inner, "/g/a.bin.wn6tmp");
  stream.Write(std::string_view("abc"), {});
  EXPECT_EQ(inner.Bytes(), "abc");
}

TEST(LocalWriteStreamTest, DiskErrorsBecomeLocalFileErrors) {
  struct Case {
    std::exception_ptr error;
    std::string message;
  } cases[] = {
      {std::make_exception_ptr(IOException("No space left on device")),
       "cannot write '/g/a.tmp': No space left on device"},
      {std::make_exception_ptr(
           std::system_error(std::make_error_code(std::errc::no_space_on_device), "write")),
       "cannot write '/g/a.tmp': write: No space left on device"},
  };
  for (const auto& c : cases) {
    FailingStream inner(c.error);
    LocalWriteStream stream(inner, "/g/a.tmp");
    try {
      stream.Write(std::string_view("x"), {});
      ADD_FAILURE() << "no error";
    } catch (const LocalFileException& e) {
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_EQ(e.Inner(), c.error);
    }
  }
}

TEST(LocalWriteStreamTest, OtherErrorsPassUnchanged) {
  FailingStream canceled(std::make_exception_ptr(OperationCanceled()));
  EXPECT_THROW(LocalWriteStream(canceled, "p").Write(std::string_view("x"), {}), OperationCanceled);
  FailingStream bad(std::make_exception_ptr(InvalidDataException("bad frame")));
  EXPECT_THROW(LocalWriteStream(bad, "p").Write(std::string_view("x"), {}), InvalidDataException);
}

}  // namespace
}  // namespace wn6::update
