#pragma once

// The library's error hierarchy. Callers catch by family (every transport and local-file
// failure is an IOException), log lines print the short type name, and every error can
// carry the error that caused it. Cancellation is deliberately outside the hierarchy so a
// handler for Exception never swallows it.

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

namespace wn6::update {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message, std::exception_ptr inner = nullptr)
      : message_(std::move(message)), inner_(std::move(inner)) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  const std::exception_ptr& Inner() const noexcept { return inner_; }

  // The short type name shown in log lines ("IOException", "UpdateException", ...).
  virtual std::string_view TypeName() const noexcept { return "Exception"; }

 private:
  std::string message_;
  std::exception_ptr inner_;
};

#define WN6_DECLARE_EXCEPTION(Name, Base)                                 \
  class Name : public Base {                                              \
   public:                                                                \
    using Base::Base;                                                     \
    std::string_view TypeName() const noexcept override { return #Name; } \
  }

// I/O family: transport and file failures. Callers that retry a mirror catch this. A failure
// the system answered with an errno keeps it, so a caller can tell a full disk, which the
// player must free room on, from a file the game holds open.
class IOException : public Exception {
 public:
  using Exception::Exception;
  IOException(std::string message, int system_error, std::exception_ptr inner = nullptr)
      : Exception(std::move(message), std::move(inner)), system_error_(system_error) {}

  // The errno of the refusal; 0 when it did not come from a system call.
  int SystemError() const noexcept { return system_error_; }
  std::string_view TypeName() const noexcept override { return "IOException"; }

 private:
  int system_error_ = 0;
};
// A stream ended before the bytes it had to deliver.
WN6_DECLARE_EXCEPTION(EndOfStreamException, IOException);
// The local disk refused a read, write, replace or delete.
WN6_DECLARE_EXCEPTION(LocalFileException, IOException);

// A file the caller needs is not there (the game program, a verified launcher build to
// install). Callers tell it apart from other I/O errors by this exact type, to say "not
// found" rather than "cannot write".
class FileNotFoundException : public IOException {
 public:
  explicit FileNotFoundException(std::string message, std::string file_name = {},
                                 std::exception_ptr inner = nullptr)
      : IOException(std::move(message), std::move(inner)), file_name_(std::move(file_name)) {}

  // The path that was looked for; empty when the thrower did not name one.
  const std::string& FileName() const noexcept { return file_name_; }
  std::string_view TypeName() const noexcept override { return "FileNotFoundException"; }

 private:
  std::string file_name_;
};
// Bytes that fail to decode or verify (damaged zstd data, a wrong decoded size).
WN6_DECLARE_EXCEPTION(InvalidDataException, Exception);
// A JSON reader refusal; its message follows "<what> is not valid JSON: ".
WN6_DECLARE_EXCEPTION(JsonException, Exception);
WN6_DECLARE_EXCEPTION(ArgumentException, Exception);
WN6_DECLARE_EXCEPTION(ArgumentOutOfRangeException, ArgumentException);
WN6_DECLARE_EXCEPTION(ArgumentNullException, ArgumentException);
WN6_DECLARE_EXCEPTION(InvalidOperationException, Exception);
WN6_DECLARE_EXCEPTION(NotSupportedException, Exception);
WN6_DECLARE_EXCEPTION(CryptographicException, Exception);
WN6_DECLARE_EXCEPTION(TimeoutException, Exception);

// What went wrong, as the integer codes callers and logs rely on.
enum class UpdateErrorKind : std::int32_t {
  Unavailable = 0,
  Integrity = 1,
  InvalidData = 2,
  Rollback = 3,
  LauncherTooOld = 4,
  DiskSpace = 5,
  LocalWrite = 6,
  CorruptDownload = 7,
  Busy = 8,
  NotAGameFolder = 9,
};

std::string_view ToString(UpdateErrorKind kind);

class UpdateException : public Exception {
 public:
  UpdateException(UpdateErrorKind kind, std::string message, std::exception_ptr inner = nullptr)
      : Exception(std::move(message), std::move(inner)), kind_(kind) {}

  UpdateErrorKind Kind() const noexcept { return kind_; }
  std::string_view TypeName() const noexcept override { return "UpdateException"; }

 private:
  UpdateErrorKind kind_;
};

// Shorthand for the most common refusal: a document or value breaks its rules.
[[noreturn]] void ThrowInvalidData(std::string message);

// The one cancellation error of every layer. It does not derive from Exception, so
// `catch (const Exception&)` lets it through; handlers of std::exception must rethrow it
// first (see RethrowIfCanceled).
class OperationCanceled : public std::exception {
 public:
  OperationCanceled() = default;
  const char* what() const noexcept override { return "The operation was canceled."; }
  static constexpr std::string_view TypeName() noexcept { return "OperationCanceledException"; }
};

inline void ThrowIfStopRequested(const std::stop_token& token) {
  if (token.stop_requested()) throw OperationCanceled();
}

// Call first inside `catch (...)` or `catch (const std::exception&)` handlers.
void RethrowIfCanceled(const std::exception_ptr& error);

// Short type name of any error: ours report their own, standard ones map to the names the
// log uses ("ArgumentException", "InvalidOperationException", ...), others "Exception".
std::string TypeNameOf(const std::exception& error);
std::string TypeNameOf(const std::exception_ptr& error);

// Message of any error ("" for a null pointer or a non-std exception).
std::string MessageOf(const std::exception_ptr& error);

// The error that caused this one, or null.
std::exception_ptr InnerOf(const std::exception_ptr& error);

// True when the error, or any error that caused it, is the disk refusing a write for want
// of room (ENOSPC) or of the user's quota (EDQUOT): an IOException that kept the errno, or a
// std::system_error.
bool IsDiskFull(const std::exception_ptr& error);

}  // namespace wn6::update
