#pragma once

// One frame of a range answer turned into installed files: decoded into the primary file's
// twin with its SHA-256 computed on the way, verified, moved over the target and recorded;
// files sharing the frame are copied from the installed primary instead of fetched again.
// Each file is written through its folder held open from the game root; a folder on the
// way that turns out to be a link, before or while the file is written, fails that file.

#include <stop_token>
#include <string_view>

#include "update/base/bounded_stream.h"
#include "update/engine/apply_context.h"
#include "update/engine/range_job.h"

namespace wn6::update {

// `input` is exactly the frame's compressed bytes. Errors, which the range job sorts:
// - InvalidDataException for bytes that do not decode to the manifest's file ("'<path>' does
//   not match its sha256", "'<path>': frame ended early", the decoder's own complaints);
// - LocalFileException when the disk refuses (create, write, close, replace, copy) or a
//   folder on the way is (or became) a link or something else than the folder written in;
// - I/O errors of the input (a connection that broke) and OperationCanceled unchanged;
// - UpdateException kind InvalidData for a path that breaks the path rules.
// A failing file's twin is deleted before the error leaves.
void WriteFrame(ApplyContext& context, const Frame& frame, BoundedStream& input,
                std::stop_token token);

// Moves a verified twin over its target in the same held folder (the install folder's
// replace, with its retries).
void ReplaceLocal(ApplyContext& context, const HeldFolder& folder, std::string_view temporary,
                  std::string_view target, std::stop_token token);

// Installs the empty file of `entry` (no download): its twin created empty and moved into
// place, the folder confirmed, the file recorded. LocalFileException from creating the
// twin, replacing it or the folders on the way.
void WriteEmptyFile(ApplyContext& context, const FileEntry& entry, std::stop_token token);

}  // namespace wn6::update
