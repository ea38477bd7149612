#pragma once

// One frame of a range answer turned into installed files: decoded into the primary file's
// twin with its SHA-256 computed on the way, verified, moved over the target and recorded;
// files sharing the frame are copied from the installed primary instead of fetched again.

#include <filesystem>
#include <stop_token>

#include "update/base/bounded_stream.h"
#include "update/engine/apply_context.h"
#include "update/engine/range_job.h"

namespace wn6::update {

// `input` is exactly the frame's compressed bytes. Errors, which the range job sorts:
// - InvalidDataException for bytes that do not decode to the manifest's file ("'<path>' does
//   not match its sha256", "'<path>': frame ended early", the decoder's own complaints);
// - LocalFileException when the disk refuses (create, write, close, replace, copy);
// - I/O errors of the input (a connection that broke) and OperationCanceled unchanged;
// - UpdateException kind InvalidData for a path that breaks the path rules.
// A failing file's twin is deleted before the error leaves.
void WriteFrame(ApplyContext& context, const Frame& frame, BoundedStream& input,
                std::stop_token token);

// Moves a verified twin over its target (the install folder's replace, with its retries).
void ReplaceLocal(ApplyContext& context, const std::filesystem::path& temporary,
                  const std::filesystem::path& target, std::stop_token token);

}  // namespace wn6::update
