/*
 * Inspects errors of any type by throwing them again and letting the catch clauses sort them. A
 * stored exception_ptr cannot be examined directly, so the helpers taking one rethrow it inside a
 * local try and turn the result into a name, a message or a cause. The disk-full check repeats
 * this along the chain of causes, one step per InnerOf call. A null pointer is accepted throughout
 * and means no error.
 */
#include "update/base/errors.h"

#include <cerrno>
#include <new>
#include <system_error>
#include <typeinfo>

namespace wn6::update {

std::string_view ToString(UpdateErrorKind kind) {
  switch (kind) {
    case UpdateErrorKind::Unavailable:
      return "Unavailable";
    case UpdateErrorKind::Integrity:
      return "Integrity";
    case UpdateErrorKind::InvalidData:
      return "InvalidData";
    case UpdateErrorKind::Rollback:
      return "Rollback";
    case UpdateErrorKind::LauncherTooOld:
      return "LauncherTooOld";
    case UpdateErrorKind::DiskSpace:
      return "DiskSpace";
    case UpdateErrorKind::LocalWrite:
      return "LocalWrite";
    case UpdateErrorKind::CorruptDownload:
      return "CorruptDownload";
    case UpdateErrorKind::Busy:
      return "Busy";
    case UpdateErrorKind::NotAGameFolder:
      return "NotAGameFolder";
  }
  // Reached only by a value cast from a number outside the enumerators; every named kind returns
  // above.
  return "Unknown";
}

void ThrowInvalidData(std::string message) {
  throw UpdateException(UpdateErrorKind::InvalidData, std::move(message));
}

// Returns normally for null and for any error other than a cancellation, so the calling handler
// goes on to deal with it.
void RethrowIfCanceled(const std::exception_ptr& error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const OperationCanceled&) {
    throw;
  } catch (...) {
  }
}

std::string TypeNameOf(const std::exception& error) {
  if (auto* ours = dynamic_cast<const Exception*>(&error)) return std::string(ours->TypeName());
  if (dynamic_cast<const OperationCanceled*>(&error)) {
    return std::string(OperationCanceled::TypeName());
  }
  // Order matters: out_of_range and invalid_argument both derive from logic_error, so that broader
  // test has to come after them.
  if (dynamic_cast<const std::out_of_range*>(&error)) return "ArgumentOutOfRangeException";
  if (dynamic_cast<const std::invalid_argument*>(&error)) return "ArgumentException";
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "OutOfMemoryException";
  if (dynamic_cast<const std::system_error*>(&error)) return "IOException";
  if (dynamic_cast<const std::logic_error*>(&error)) return "InvalidOperationException";
  return "Exception";
}

std::string TypeNameOf(const std::exception_ptr& error) {
  if (!error) return "";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return TypeNameOf(e);
  } catch (...) {
    return "Exception";
  }
}

std::string MessageOf(const std::exception_ptr& error) {
  if (!error) return "";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "";
  }
}

std::exception_ptr InnerOf(const std::exception_ptr& error) {
  if (!error) return nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    // The cause given to the constructor wins; the nested part is looked at only without one.
    if (e.Inner()) return e.Inner();
    // std::throw_with_nested wraps our types too; the cause then sits in the nested part.
    if (auto* nested = dynamic_cast<const std::nested_exception*>(&e)) return nested->nested_ptr();
    return nullptr;
  } catch (const std::nested_exception& e) {
    return e.nested_ptr();
  } catch (...) {
    return nullptr;
  }
}

bool IsDiskFull(const std::exception_ptr& error) {
  const auto full = [](int code) { return code == ENOSPC || code == EDQUOT; };
  // A cause chain is short; the bound only guards against a cycle built by hand.
  constexpr int kMaxDepth = 64;
  std::exception_ptr at = error;
  // Each pass looks at one error, then moves to its cause. With an errno on the third error of a
  // chain, passes 0 and 1 find nothing and pass 2 returns true.
  for (int depth = 0; at && depth < kMaxDepth; ++depth, at = InnerOf(at)) {
    try {
      std::rethrow_exception(at);
    } catch (const IOException& e) {
      if (full(e.SystemError())) return true;
    } catch (const std::system_error& e) {
      if (e.code().category() == std::generic_category() ||
          e.code().category() == std::system_category()) {
        if (full(e.code().value())) return true;
      }
    } catch (...) {
    }
  }
  return false;
}

}  // namespace wn6::update
