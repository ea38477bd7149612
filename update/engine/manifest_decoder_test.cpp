/*
 * Exercises the manifest decoder on well-formed, malformed and oversized input. Helpers build
 * frames with or without a declared size, including one that decodes to the full 256 MiB while its
 * compressed form stays small. The refusal tests tell apart the two messages the decoder can give,
 * and whether an inner error came from zstd or from the decoder's own check.
 */
#include "update/engine/manifest_decoder.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <functional>
#include <string>

#include "publish/channel_builder.h"
#include "update/base/errors.h"
#include "update/engine/pack_codec.h"

namespace wn6::update {
namespace {

using publish::ZstdFrame;

// A frame of `size` zero bytes, compressed in pieces so the input is never held whole;
// `declare_size` false leaves the content size out of the frame header.
std::string ZeroFrame(std::int64_t size, bool declare_size = true) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, 1);
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_contentSizeFlag, declare_size ? 1 : 0);
  // A streaming compressor does not know the total when it writes the header, so the size has to
  // be pledged before the first piece for the header to declare it.
  if (declare_size) ZSTD_CCtx_setPledgedSrcSize(ctx, static_cast<unsigned long long>(size));
  const std::string zeros(1 << 20, '\0');
  std::string out(ZSTD_CStreamOutSize(), '\0');
  std::string frame;
  std::int64_t left = size;
  for (;;) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::int64_t>(left, zeros.size()));
    left -= static_cast<std::int64_t>(piece);
    ZSTD_inBuffer in{zeros.data(), piece, 0};
    // The piece that brings left to 0 also closes the frame. A size of 0 still passes through here
    // once and gives a complete empty frame.
    const ZSTD_EndDirective mode = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
    std::size_t pending;
    do {
      ZSTD_outBuffer o{out.data(), out.size(), 0};
      pending = ZSTD_compressStream2(ctx, &o, &in, mode);
      EXPECT_FALSE(ZSTD_isError(pending));
      // While ending, the loop runs until zstd has nothing left to flush. Before that the return
      // value is only a hint, so the loop stops once the piece is consumed.
      frame.append(out.data(), o.pos);
    } while (mode == ZSTD_e_end ? pending != 0 : in.pos < in.size);
    if (left == 0) break;
  }
  ZSTD_freeCCtx(ctx);
  return frame;
}

// An empty skippable frame.
std::string SkippableFrame() { return std::string("\x50\x2a\x4d\x18\0\0\0\0", 8); }

TEST(ManifestDecoderTest, DecodesEveryFrame) {
  EXPECT_EQ(DecodeManifest(ZstdFrame("{\"a\":1}")), "{\"a\":1}");
  // The JSON text is split over two frames with a skippable one between them, so the result is
  // right only if decoding goes on past the first frame and the skippable one adds nothing.
  EXPECT_EQ(DecodeManifest(ZstdFrame("{\"a\":") + SkippableFrame() + ZstdFrame("1}", 3, false)),
            "{\"a\":1}");
}

TEST(ManifestDecoderTest, RefusesWhatIsNotAFramedManifest) {
  struct Case {
    const char* name;
    std::string data;
    const char* message;
    // Checks the decoder's complaint kept inside; empty for none.
    std::function<bool(const std::exception_ptr&)> inner;
  };
  // An exception_ptr can be examined only by rethrowing it. This separates zstd's own errors from
  // the InvalidDataException made for a frame without a declared size.
  auto zstd_error = [](const std::exception_ptr& e) {
    try {
      std::rethrow_exception(e);
    } catch (const ZstdException&) {
      return true;
    } catch (...) {
      return false;
    }
  };
  const std::string frame = ZstdFrame("{}");
  // The first three declare a total of 0 and are refused by the size check, which carries no inner
  // error. The next two fail while the frame headers are walked, before anything is decoded.
  const Case cases[] = {
      {"nothing", "", "manifest size is invalid", nullptr},
      {"only empty content", ZstdFrame(""), "manifest size is invalid", nullptr},
      {"only a skippable frame", SkippableFrame(), "manifest size is invalid", nullptr},
      {"no zstd at all", "{\"schema\":1}", "manifest is not valid zstd", zstd_error},
      {"cut inside the frame", frame.substr(0, frame.size() - 3), "manifest is not valid zstd",
       zstd_error},
      {"size left out", ZeroFrame(10, false), "manifest is not valid zstd",
       [](const std::exception_ptr& e) {
         return MessageOf(e) == "zstd frame declares no decoded size";
       }},
  };
  for (const Case& c : cases) {
    try {
      DecodeManifest(c.data);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const UpdateException& e) {
      EXPECT_EQ(e.Kind(), UpdateErrorKind::InvalidData) << c.name;
      EXPECT_EQ(e.Message(), c.message) << c.name;
      if (c.inner) {
        EXPECT_TRUE(c.inner(e.Inner())) << c.name << ": " << MessageOf(e.Inner());
      } else {
        EXPECT_FALSE(e.Inner()) << c.name;
      }
    }
  }
}

TEST(ManifestDecoderTest, DecodedSizeAtTheLimitAndOneOver) {
  // The frame declares 268435456 bytes, exactly the cap, which must still decode.
  const std::string at_limit = ZeroFrame(kMaxManifestBytes);
  EXPECT_EQ(DecodeManifest(at_limit).size(), static_cast<std::size_t>(kMaxManifestBytes));
  struct Case {
    const char* name;
    std::string data;
    const char* message;
  };
  // After the first frame the room left under the cap is 0, so one more declared byte puts the sum
  // over it. The walk still continues to the end, which is why the trailing text in the second
  // case changes the message.
  const Case cases[] = {
      {"one byte over", at_limit + ZstdFrame("x"), "manifest size is invalid"},
      // Every header is read before the sum is judged.
      {"over, then damaged", at_limit + ZstdFrame("x") + "not zstd", "manifest is not valid zstd"},
  };
  for (const Case& c : cases) {
    try {
      DecodeManifest(c.data);
      ADD_FAILURE() << c.name << ": decoded";
    } catch (const UpdateException& e) {
      EXPECT_EQ(e.Message(), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace wn6::update
