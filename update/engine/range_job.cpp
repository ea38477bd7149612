/*
 * Builds text forms of a frame and a range job by chaining named fields onto a record.
 */
#include "update/engine/range_job.h"

#include "update/base/record_text.h"

namespace wn6::update {

std::string Frame::ToString() const {
  std::vector<FileEntry> entries;
  entries.reserve(files.size());
  // Copies the entries so that the list is made of their values, not of pointers.
  for (const FileEntry* file : files) entries.push_back(*file);
  return RecordText("Frame")
      .Text("Pack", pack)
      .Int("Offset", offset)
      .Int("CSize", csize)
      .Raw("Files", ListText(entries))
      .Take();
}

// Needs at least one frame, since Start and End read the first and last.
std::string RangeJob::ToString() const {
  return RecordText("RangeJob")
      .Text("Pack", pack)
      .Raw("Frames", ListText(frames))
      .Int("Start", Start())
      .Int("End", End())
      .Take();
}

}  // namespace wn6::update
