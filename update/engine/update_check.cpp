/*
 * Maps a check status to its enumerator's name as static text; a value outside the enumeration
 * gives "Unknown" instead of failing.
 */
#include "update/engine/update_check.h"

namespace wn6::update {

std::string_view ToString(CheckStatus status) {
  switch (status) {
    case CheckStatus::NotInstalled:
      return "NotInstalled";
    case CheckStatus::UpToDate:
      return "UpToDate";
    case CheckStatus::UpdateAvailable:
      return "UpdateAvailable";
    case CheckStatus::LauncherTooOld:
      return "LauncherTooOld";
  }
  return "Unknown";
}

}  // namespace wn6::update
