#include "update/engine/pack_codec.h"

#include <zstd.h>

#include <memory>
#include <new>
#include <string_view>

#include "update/crypto/sha256.h"

namespace wn6::update {

namespace {

constexpr std::size_t kChunkSize = 128 * 1024;
constexpr std::size_t kInputBufferSize = 128 * 1024;

struct DCtxFree {
  void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};

// What decoding a frame needs besides its streams, kept by each thread that decodes: a
// decoder context is costly to make, and a release of many small frames would make one per
// frame.
struct DecodeScratch {
  DecodeScratch()
      : ctx(ZSTD_createDCtx()), chunk(std::make_unique_for_overwrite<char[]>(kChunkSize)) {
    if (!ctx) throw std::bad_alloc();
  }

  // Made on first use: an input that lends its bytes needs none.
  char* Input() {
    if (!input) input = std::make_unique_for_overwrite<char[]>(kInputBufferSize);
    return input.get();
  }

  std::unique_ptr<ZSTD_DCtx, DCtxFree> ctx;
  // Not zeroed: a frame of a few bytes must not pay for clearing the whole buffer.
  std::unique_ptr<char[]> input;
  std::unique_ptr<char[]> chunk;
};

DecodeScratch& ThisThreadsScratch() {
  thread_local DecodeScratch scratch;
  return scratch;
}

// The zstd streaming decoder over a ReadStream. It refills its input only when the decoder has
// consumed everything and has no decoded bytes left to flush, and it knows whether a frame is
// still open, which is what tells a clean end of the input from one inside a frame.
class FrameDecoder {
 public:
  // A frame left half decoded by a failure before leaves nothing behind in the context.
  FrameDecoder(ReadStream& input, DecodeScratch& scratch)
      : input_(input),
        lender_(LenderOf(input)),
        ctx_(scratch.ctx.get()),
        buffer_(lender_ != nullptr ? nullptr : scratch.Input()) {
    ZSTD_DCtx_reset(ctx_, ZSTD_reset_session_only);
  }

  // Fills `out` as far as the input allows; returns the count, 0 at the end of the input.
  std::size_t Read(std::span<char> out, const std::stop_token& token) {
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    while (output.pos < output.size) {
      if (in_.pos == in_.size && !flush_pending_) {
        if (input_ended_) break;
        ThrowIfStopRequested(token);
        const std::span<const char> next = NextInput(token);
        if (next.empty()) {
          input_ended_ = true;
          if (frame_open_) throw EndOfStreamException("input ended inside a zstd frame");
          break;
        }
        in_ = ZSTD_inBuffer{next.data(), next.size(), 0};
      }
      const std::size_t in_before = in_.pos;
      const std::size_t out_before = output.pos;
      const std::size_t result = ZSTD_decompressStream(ctx_, &output, &in_);
      if (ZSTD_isError(result)) {
        const std::string reason = ZSTD_getErrorName(result);
        throw InvalidDataException("corrupt zstd frame: " + reason,
                                   std::make_exception_ptr(ZstdException(result)));
      }
      // A call that moved nothing says nothing about the frame: between two frames the
      // decoder still answers with the size of the next header it wants.
      if (in_.pos != in_before || output.pos != out_before) frame_open_ = result != 0;
      // A full output buffer may leave decoded bytes inside the decoder: ask again before
      // reading more input.
      flush_pending_ = output.pos == output.size;
    }
    return output.pos;
  }

 private:
  // The input's next bytes: lent when it lends (the decoder keeps nothing of them between
  // calls, so they need last only until the next one), else read into the buffer.
  std::span<const char> NextInput(const std::stop_token& token) {
    if (lender_ != nullptr) return lender_->Lend(kInputBufferSize, token);
    return {buffer_, input_.Read(std::span<char>(buffer_, kInputBufferSize), token)};
  }

  ReadStream& input_;
  LendingStream* const lender_;
  ZSTD_DCtx* ctx_;
  char* buffer_;
  ZSTD_inBuffer in_{nullptr, 0, 0};
  bool frame_open_ = false;
  bool flush_pending_ = false;
  bool input_ended_ = false;
};

}  // namespace

ZstdException::ZstdException(std::size_t code) : Exception(ZSTD_getErrorName(code)), code_(code) {}

std::string PackCodec::DecompressFrame(ReadStream& input, WriteStream& destination,
                                       std::int64_t expected, std::stop_token token) {
  Sha256 hash;
  DecodeScratch& scratch = ThisThreadsScratch();
  char* const chunk = scratch.chunk.get();
  std::int64_t total = 0;
  FrameDecoder decoder(input, scratch);
  for (;;) {
    ThrowIfStopRequested(token);
    const std::size_t n = decoder.Read(std::span<char>(chunk, kChunkSize), token);
    if (n == 0) break;
    total += static_cast<std::int64_t>(n);
    if (total > expected) {
      throw InvalidDataException("frame decompresses to more bytes than the manifest says");
    }
    hash.Update(std::string_view(chunk, n));
    destination.Write(std::span<const char>(chunk, n), token);
  }
  if (total != expected) {
    throw InvalidDataException("frame decompressed to " + std::to_string(total) +
                               " bytes, expected " + std::to_string(expected));
  }
  return hash.FinishHex();
}

}  // namespace wn6::update
