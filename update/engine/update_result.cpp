/*
 * Prints the outcome of an operation as one line, chaining its fields through RecordText in
 * declaration order, with elapsed ticks converted by TimeSpanText.
 */
#include "update/engine/update_result.h"

#include "update/base/record_text.h"

namespace wn6::update {

std::string UpdateResult::ToString() const {
  return RecordText("UpdateResult")
      .Text("ReleaseId", release_id)
      .Int("Sequence", sequence)
      .Int("FilesDownloaded", files_downloaded)
      .Int("BytesDownloaded", bytes_downloaded)
      .Int("FilesRemoved", files_removed)
      .Text("Elapsed", TimeSpanText(elapsed.count()))
      .Take();
}

}  // namespace wn6::update
