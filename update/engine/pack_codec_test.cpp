/*
 * Tests the streaming frame decoder from its public entry point, with in-memory streams on both
 * sides. Helpers compress generated content, and Decode runs one call and records digest, error
 * and written bytes, so tables can compare whole outcomes. The cases vary the expected size, the
 * way input arrives, the number of frames and the kind of damage. They also check which error type
 * comes out, since callers treat corrupt data and an interrupted input differently.
 */
#include "update/engine/pack_codec.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <functional>
#include <string>

#include "testing/memory_streams.h"
#include "update/base/bounded_stream.h"
#include "update/base/errors.h"
#include "update/crypto/sha256.h"

namespace wn6::update {
namespace {

using testing::MemoryReadStream;
using testing::StringWriteStream;

// Compresses in one call into a buffer of the worst-case size, then trims it. The checksum
// appended to the frame lets the decoder notice damage that still decodes to the right number of
// bytes.
std::string Compress(std::string_view content, bool checksum = true) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  std::string out(ZSTD_compressBound(content.size()), '\0');
  const std::size_t size =
      ZSTD_compress2(ctx, out.data(), out.size(), content.data(), content.size());
  ZSTD_freeCCtx(ctx);
  EXPECT_FALSE(ZSTD_isError(size));
  out.resize(size);
  return out;
}

// Text-like content that compresses well but is not a single repeated byte.
std::string Content(std::size_t size) {
  std::string out;
  out.reserve(size);
  // The last line may run past the requested size, so the result is cut to it afterwards.
  for (std::size_t i = 0; out.size() < size; ++i) out += "line " + std::to_string(i % 977) + "\n";
  out.resize(size);
  return out;
}

// Content that barely compresses, so damage lands in entropy-coded bytes.
std::string Noise(std::size_t size) {
  std::string out(size, '\0');
  // The fixed non-zero seed gives the same bytes on every run; a state of zero would stay zero
  // under these shifts and produce no noise.
  std::uint32_t x = 2463534242u;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// Either digest or error_type is filled, never both. What was written is kept in both cases, so a
// test can see how much went out before a failure.
struct Outcome {
  std::string digest;      // set on success
  std::string error_type;  // TypeName of the error otherwise
  std::string message;
  std::string written;
};

// Only the library's own Exception is turned into an outcome; another kind of exception escapes
// and fails the test. The max_chunk argument goes to the input stream to make it deliver small
// pieces.
Outcome Decode(std::string compressed, std::int64_t expected, std::size_t max_chunk = 0) {
  MemoryReadStream input(std::move(compressed), max_chunk);
  StringWriteStream output;
  Outcome outcome;
  try {
    outcome.digest = PackCodec::DecompressFrame(input, output, expected, {});
  } catch (const Exception& e) {
    outcome.error_type = e.TypeName();
    outcome.message = e.what();
  }
  outcome.written = output.Bytes();
  return outcome;
}

// The delta shifts the expected size away from the real one. With 100000 bytes and a delta of -1
// the running total of 100000 passes 99999 and the decode stops at once; with +1 the shortfall
// shows only after the input has ended.
TEST(PackCodecTest, DecodedSizeAgainstExpected) {
  struct Case {
    std::string name;
    std::size_t size;
    std::int64_t expected_delta;
    std::string message;  // empty: success
  } cases[] = {
      {"exact", 100'000, 0, ""},
      {"exact, several chunks", 3 * 1024 * 1024 + 17, 0, ""},
      {"exact, whole chunks", 2 * 1024 * 1024, 0, ""},
      {"empty frame", 0, 0, ""},
      {"one byte more than expected", 100'000, -1,
       "frame decompresses to more bytes than the manifest says"},
      {"one byte fewer than expected", 100'000, 1,
       "frame decompressed to 100000 bytes, expected 100001"},
      {"empty frame, one byte expected", 0, 1, "frame decompressed to 0 bytes, expected 1"},
  };
  for (const auto& c : cases) {
    const std::string content = Content(c.size);
    // Output is handled in chunks of 128 KiB, so 2 MiB is exactly 16 of them and the end is seen
    // by a further read that returns 0, while 3 MiB + 17 ends in a chunk of 17 bytes.
    const auto expected = static_cast<std::int64_t>(c.size) + c.expected_delta;
    const Outcome outcome = Decode(Compress(content), expected);
    if (c.message.empty()) {
      EXPECT_EQ(outcome.error_type, "") << c.name << ": " << outcome.message;
      EXPECT_EQ(outcome.digest, Sha256Hex(content)) << c.name;
      EXPECT_EQ(outcome.written, content) << c.name;
    } else {
      EXPECT_EQ(outcome.error_type, "InvalidDataException") << c.name;
      EXPECT_EQ(outcome.message, c.message) << c.name;
    }
  }
}

TEST(PackCodecTest, SurplusChunkIsNeitherWrittenNorHashed) {
  // The content fills 16 chunks of 128 KiB and leaves 500 bytes. The expected size is one less
  // than the content, so the total crosses it only with that last chunk.
  const std::string content = Content(2 * 1024 * 1024 + 500);
  const Outcome outcome = Decode(Compress(content), static_cast<std::int64_t>(content.size()) - 1);
  EXPECT_EQ(outcome.message, "frame decompresses to more bytes than the manifest says");
  // The whole chunks before the one that crossed the limit went out; nothing after them.
  EXPECT_EQ(outcome.written, content.substr(0, 2 * 1024 * 1024));
}

TEST(PackCodecTest, DigestIsLowerCaseHexOfDecodedBytes) {
  const std::string content = Noise(5000);
  const Outcome outcome = Decode(Compress(content), 5000);
  ASSERT_EQ(outcome.digest.size(), 64u);
  EXPECT_EQ(outcome.digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(outcome.digest, Sha256Hex(content));
}

TEST(PackCodecTest, SmallInputReadsAndLargeOutputAgree) {
  // Input arriving a few bytes at a time, output far larger than one chunk: every refill and
  // every flush of bytes held inside the decoder must be seen.
  const std::string content = Content(5 * 1024 * 1024 + 3);
  // The content is 40 full chunks and 3 bytes. With one-byte reads even the frame header arrives
  // in pieces, and the decoder must not take a short read for the end of the input.
  for (std::size_t max_chunk : {1, 7, 4096}) {
    const Outcome outcome =
        Decode(Compress(content), static_cast<std::int64_t>(content.size()), max_chunk);
    EXPECT_EQ(outcome.message, "") << max_chunk;
    EXPECT_EQ(outcome.digest, Sha256Hex(content)) << max_chunk;
  }
}

TEST(PackCodecTest, ConcatenatedFramesDecodeToTheirEnd) {
  // The empty part makes a frame that decodes to nothing. It must not be taken for the end,
  // because a read returns 0 only when the input itself is exhausted.
  const std::string parts[] = {Content(70'000), "", Noise(123'457), Content(2'000'000)};
  std::string compressed, content;
  for (const auto& part : parts) {
    // The first frame goes without a checksum and the rest carry one, so the decoder has to follow
    // each frame's own header. Passing the input on in pieces of 999 lets reads straddle the frame
    // borders.
    compressed += Compress(part, &part != &parts[0]);
    content += part;
  }
  const Outcome outcome = Decode(compressed, static_cast<std::int64_t>(content.size()), 999);
  EXPECT_EQ(outcome.message, "");
  EXPECT_EQ(outcome.digest, Sha256Hex(content));
  EXPECT_EQ(outcome.written, content);
}

TEST(PackCodecTest, DecoderRejectionsAreInvalidData) {
  const std::string content = Noise(200'000);
  const std::string good = Compress(content);
  // Each damage hits a different check. The last byte belongs to the checksum, the first to the
  // magic number, and byte 4 is the frame header descriptor, where 0x08 is the reserved bit. Text
  // after a finished frame is read as the start of another one and fails on its magic number.
  struct Case {
    std::string name;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"checksum", [](std::string& b) { b[b.size() - 1] ^= 0x01; }},
      {"magic number", [](std::string& b) { b[0] ^= 0x01; }},
      {"reserved header bit", [](std::string& b) { b[4] |= 0x08; }},
      {"trailing garbage", [](std::string& b) { b += "garbage!"; }},
  };
  for (const auto& c : cases) {
    std::string damaged = good;
    c.damage(damaged);
    MemoryReadStream input(damaged);
    StringWriteStream output;
    try {
      PackCodec::DecompressFrame(input, output, static_cast<std::int64_t>(content.size()), {});
      ADD_FAILURE() << c.name << ": no error";
    } catch (const InvalidDataException& e) {
      EXPECT_TRUE(std::string_view(e.what()).starts_with("corrupt zstd frame: "))
          << c.name << ": " << e.what();
      try {
        // The outer message must be the fixed prefix followed by the inner error's own text, and
        // the inner error must be the decoder's type, which only rethrowing can show.
        std::rethrow_exception(e.Inner());
      } catch (const ZstdException& inner) {
        EXPECT_EQ(std::string("corrupt zstd frame: ") + inner.what(), e.what());
      } catch (...) {
        ADD_FAILURE() << c.name << ": inner error is not the decoder's";
      }
    }
  }
}

TEST(PackCodecTest, DamagedBytesNeverPass) {
  // Wherever a byte is damaged, the decode fails with invalid data (or, where the damage makes
  // the decoder wait for more input, an early end): never a success, never another error.
  const std::string content = Noise(50'000) + Content(50'000);
  const std::string good = Compress(content);
  // The step is always at least 1 and more than a 97th of the frame, so at most 97 positions are
  // tried, whatever the compressed size.
  for (std::size_t pos = 0; pos < good.size(); pos += good.size() / 97 + 1) {
    std::string damaged = good;
    // XOR with a non-zero value changes the byte whatever it held, so no round runs on an
    // undamaged frame.
    damaged[pos] ^= 0x5A;
    const Outcome outcome = Decode(damaged, static_cast<std::int64_t>(content.size()));
    EXPECT_TRUE(outcome.error_type == "InvalidDataException" ||
                outcome.error_type == "EndOfStreamException")
        << pos << ": " << outcome.error_type << " " << outcome.message;
  }
}

TEST(PackCodecTest, InputEndingInsideAFrameIsEndOfStream) {
  const std::string content = Noise(300'000);
  const std::string frame = Compress(content);
  // The first frame is complete, so the cut falls in the second and the decoder must have noticed
  // that a new frame was opened.
  const std::string two_frames = Compress(Content(1000)) + frame;
  struct Case {
    std::string name;
    std::string input;
  } cases[] = {
      {"first byte only", frame.substr(0, 1)},
      {"inside the header", frame.substr(0, 5)},
      {"inside a block", frame.substr(0, frame.size() / 2)},
      {"checksum missing its last byte", frame.substr(0, frame.size() - 1)},
      {"second frame cut", two_frames.substr(0, two_frames.size() - 10)},
  };
  for (const auto& c : cases) {
    // The expected size does not decide these cases. For the two frames, two full chunks make
    // 262144 bytes, still below 300000, and the third read meets the end of the input and throws
    // before its bytes are counted.
    const Outcome outcome = Decode(c.input, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(outcome.error_type, "EndOfStreamException") << c.name << ": " << outcome.message;
  }
}

TEST(PackCodecTest, ALendingInputDecodesAsAReadOne) {
  // The decoder takes lent bytes in place; the stream spoils them at its next call, so a
  // decoder that kept any would fail here.
  const std::string content = Noise(300'000) + Content(2'000'000);
  const std::string frame = Compress(content);
  const auto expected = static_cast<std::int64_t>(content.size());
  // The damaged case overwrites bytes 100 to 163 and keeps the length, so it must fail as corrupt
  // data and not as an early end.
  struct Case {
    std::string name;
    std::string input;
    std::size_t max_chunk;
    std::string error_type;  // empty: decodes to `content`
  } cases[] = {
      {"whole", frame, 0, ""},
      {"a byte at a time", frame, 1, ""},
      {"odd chunks", frame, 4099, ""},
      {"cut inside a block", frame.substr(0, frame.size() / 2), 4096, "EndOfStreamException"},
      {"damaged", frame.substr(0, 100) + std::string(64, '\x7f') + frame.substr(164), 4096,
       "InvalidDataException"},
  };
  for (const auto& c : cases) {
    // A lending stream makes the decoder work on the stream's own bytes instead of copying them
    // into its input buffer, a path the other tests do not take.
    testing::LendingMemoryStream input(c.input, c.max_chunk);
    StringWriteStream output;
    std::string digest, error_type;
    try {
      digest = PackCodec::DecompressFrame(input, output, expected, {});
    } catch (const Exception& e) {
      error_type = e.TypeName();
    }
    EXPECT_EQ(error_type, c.error_type) << c.name;
    if (c.error_type.empty()) {
      EXPECT_EQ(digest, Sha256Hex(content)) << c.name;
      // Compared inside EXPECT_TRUE so that a mismatch does not print more than two million bytes.
      EXPECT_TRUE(output.Bytes() == content) << c.name;
    }
  }
}

TEST(PackCodecTest, StreamErrorsPassUnchanged) {
  const std::string content = Noise(100'000);
  const std::string frame = Compress(content);

  // A connection that drops inside the frame's bytes, seen through the view of its length.
  MemoryReadStream short_inner(frame.substr(0, frame.size() - 100));
  // The view is told the full frame length while the stream beneath it is 100 bytes short. The
  // view therefore reports the loss itself, and its message must arrive instead of the decoder's
  // own about an input that ended inside a frame.
  BoundedStream view(short_inner, static_cast<std::int64_t>(frame.size()));
  StringWriteStream output;
  try {
    PackCodec::DecompressFrame(view, output, 100'000, {});
    FAIL() << "no error";
  } catch (const EndOfStreamException& e) {
    EXPECT_STREQ(e.what(), "connection ended inside a file");
  }

  // A destination that fails on its first write. The error must keep its type, as wrapping it in
  // InvalidDataException would make a full disk look like a corrupt download.
  struct FailingWrite : WriteStream {
    void Write(std::span<const char>, std::stop_token) override {
      throw LocalFileException("disk full");
    }
  } failing;
  MemoryReadStream input(frame);
  EXPECT_THROW(PackCodec::DecompressFrame(input, failing, 100'000, {}), LocalFileException);
}

TEST(PackCodecTest, CancellationStopsTheDecode) {
  const std::string content = Content(4 * 1024 * 1024);
  const std::string frame = Compress(content);
  std::stop_source before;
  before.request_stop();
  MemoryReadStream input(frame);
  StringWriteStream output;
  // The token is checked before the first read, so a stop requested beforehand ends the call
  // without decoding.
  EXPECT_THROW(PackCodec::DecompressFrame(input, output, 4 * 1024 * 1024, before.get_token()),
               OperationCanceled);

  // Stopped while running: the first write asks to stop, no further chunk goes out.
  struct StopAfterWrite : WriteStream {
    std::stop_source& stop;
    int writes = 0;
    explicit StopAfterWrite(std::stop_source& s) : stop(s) {}
    void Write(std::span<const char>, std::stop_token) override {
      ++writes;
      stop.request_stop();
    }
  };
  std::stop_source during;
  StopAfterWrite stopping(during);
  MemoryReadStream input2(frame);
  EXPECT_THROW(PackCodec::DecompressFrame(input2, stopping, 4 * 1024 * 1024, during.get_token()),
               OperationCanceled);
  // The 4 MiB would take 32 writes. The stop requested in the first one is seen at the top of the
  // next round, before another chunk is decoded.
  EXPECT_EQ(stopping.writes, 1);
}

}  // namespace
}  // namespace wn6::update
