/*
 * Builds minimal PNG, GIF, WebP and JPEG headers byte by byte and checks what NewsLinks reads from
 * them. Small helpers write numbers in either byte order, the format builders put them at the
 * offsets the reader looks at, and the tests pass the result in whole, cut short or with
 * misleading markers. The PNG, GIF and WebP builders can yield the shortest input the reader
 * takes, so a change to their length changes what the truncation test proves.
 */
#include "launcher/core/news/news_links.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace wn6::launcher {
namespace {

QByteArray Bytes(std::initializer_list<int> values) {
  QByteArray out;
  for (const int v : values) out += static_cast<char>(v);
  return out;
}

QByteArray Be32(std::uint32_t v) {
  return Bytes({int(v >> 24), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)});
}
QByteArray Be16(int v) { return Bytes({v >> 8 & 0xFF, v & 0xFF}); }
QByteArray Le16(int v) { return Bytes({v & 0xFF, v >> 8 & 0xFF}); }
QByteArray Le24(int v) { return Bytes({v & 0xFF, v >> 8 & 0xFF, v >> 16 & 0xFF}); }
QByteArray Le32(std::uint32_t v) { return Le16(int(v & 0xFFFF)) + Le16(int(v >> 16)); }

// The sides land at offsets 16 and 20, making 24 bytes: the least that passes the reader's size >
// 23.
QByteArray Png(std::uint32_t width, std::uint32_t height) {
  return Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) + Be32(13) + "IHDR" + Be32(width) +
         Be32(height);
}

QByteArray Gif(int width, int height) { return QByteArray("GIF89a") + Le16(width) + Le16(height); }

// `chunk` must have four characters, so that it fills offsets 12 to 15 and `body` starts at 16.
// Below 30 bytes the reader does not look for a WebP chunk at all, hence the padding.
QByteArray Riff(const char* chunk, const QByteArray& body) {
  QByteArray out = QByteArray("RIFF") + Le32(100) + "WEBP" + chunk + body;
  while (out.size() < 30) out += '\0';
  return out;
}

QByteArray WebpVp8x(int width, int height) {
  // The sides sit at offsets 24 and 27, stored less one: 2048 is written as 2047.
  return Riff("VP8X", Le32(10) + Bytes({0, 0, 0, 0}) + Le24(width - 1) + Le24(height - 1));
}

// The scale bits make a reader that forgets the 0x3FFF mask fail: width 1000 is stored as 0xC3E8,
// which is 50152 unmasked.
QByteArray WebpVp8(int width, int height) {
  // Chunk size, frame tag and start code, then the two 14-bit sizes (scale bits on top).
  return Riff("VP8 ", Le32(20) + Bytes({0, 0, 0, 0x9D, 0x01, 0x2A}) + Le16(width | 0xC000) +
                          Le16(height | 0x4000));
}

QByteArray WebpVp8l(int width, int height) {
  // Width less one takes bits 0 to 13, height less one the 14 above: 16384 x 7 gives 0x3FFF | 6 <<
  // 14 = 0x1BFFF. A width over 16384 would spill into the height.
  const std::uint32_t bits = std::uint32_t(width - 1) | std::uint32_t(height - 1) << 14;
  return Riff("VP8L", Le32(10) + Bytes({0x2F}) + Le32(bits) + Bytes({0, 0, 0, 0}));
}

QByteArray JpegSegment(int marker, const QByteArray& payload) {
  // The length counts its own two bytes but not the marker: 14 payload bytes give 16, and the
  // reader moves on by 2 + 16 = 18.
  return Bytes({0xFF, marker}) + Be16(int(payload.size()) + 2) + payload;
}

// The 0xC4 segment lies within the frame marker range but is no frame, so the reader has to pass
// over it. In the frame, height precedes width.
QByteArray Jpeg(int width, int height, int frame_marker = 0xC0) {
  return Bytes({0xFF, 0xD8}) + JpegSegment(0xE0, QByteArray("JFIF\0\1\1\0\0\1\0\1\0\0", 14)) +
         JpegSegment(0xC4, QByteArray(20, '\x11')) +
         JpegSegment(frame_marker,
                     Bytes({8}) + Be16(height) + Be16(width) + Bytes({3, 1, 0x22, 0}));
}

// A frame marker after a fill byte (any marker may follow 0xFF fill bytes; decoders skip
// them), and a second, decoy frame where the frame's first bytes would lead when the fill
// byte were taken for a marker with a length: 0xC000 bytes on. Decoders stop at the first
// frame.
QByteArray JpegWithDecoyFrame(int width, int height, int decoy_width, int decoy_height) {
  QByteArray out =
      Bytes({0xFF, 0xD8, 0xFF}) +
      JpegSegment(0xC0, Bytes({8}) + Be16(height) + Be16(width) + Bytes({1, 1, 0x11, 0}));
  // The misread length would be the bytes at offsets 4 and 5 (0xC0, 0x00), leading from offset 2
  // to 2 + 2 + 0xC000 = 49156, so the decoy must start exactly there.
  out += QByteArray(2 + 2 + 0xC000 - out.size(), '\0');
  return out + JpegSegment(0xC0, Bytes({8}) + Be16(decoy_height) + Be16(decoy_width) +
                                     Bytes({1, 1, 0x11, 0}));
}

TEST(NewsImageSizeTest, ReadsThePixelSizeOfEachFormat) {
  struct Case {
    const char* name;
    QByteArray bytes;
    std::optional<ImageSize> size;
  };
  // With standalone markers, the scan passes the stray 0x00 by one byte and 0xFF 0x01 and 0xFF
  // 0xD0 by two each, going from offset 2 to the frame at 7. In the last case the length 0xFFFF
  // moves it to 65539, past the end, which stops the loop.
  const std::vector<Case> cases{
      {"png", Png(640, 480), ImageSize{640, 480}},
      {"png sides read as signed numbers", Png(0xFFFFFFFFu, 0x80000000u),
       ImageSize{-1, -2147483648LL}},
      {"gif", Gif(300, 2), ImageSize{300, 2}},
      {"webp VP8X", WebpVp8x(2048, 1), ImageSize{2048, 1}},
      {"webp VP8", WebpVp8(1000, 16383), ImageSize{1000, 16383}},
      {"webp VP8L", WebpVp8l(16384, 7), ImageSize{16384, 7}},
      {"jpeg baseline", Jpeg(1920, 1080), ImageSize{1920, 1080}},
      {"jpeg progressive", Jpeg(33, 44, 0xC2), ImageSize{33, 44}},
      {"jpeg after fill and standalone markers",
       Bytes({0xFF, 0xD8, 0x00, 0xFF, 0x01, 0xFF, 0xD0}) +
           JpegSegment(0xC1, Bytes({8}) + Be16(5) + Be16(6) + Bytes({1, 1, 0x11, 0})),
       ImageSize{6, 5}},
      {"jpeg with fill bytes before its frame",
       Bytes({0xFF, 0xD8, 0xFF, 0xFF}) +
           JpegSegment(0xC0, Bytes({8}) + Be16(7) + Be16(8) + Bytes({1, 1, 0x11, 0})),
       ImageSize{8, 7}},
      {"jpeg with a stuffed zero before its frame",
       Bytes({0xFF, 0xD8, 0xFF, 0x00}) +
           JpegSegment(0xC0, Bytes({8}) + Be16(7) + Be16(8) + Bytes({1, 1, 0x11, 0})),
       ImageSize{8, 7}},
      {"jpeg DHT and arithmetic tables are not frames",
       Bytes({0xFF, 0xD8}) + JpegSegment(0xC8, QByteArray(8, '\0')) +
           JpegSegment(0xCC, QByteArray(8, '\0')) +
           JpegSegment(0xCF, Bytes({8}) + Be16(9) + Be16(10) + Bytes({1, 1, 0x11, 0})),
       ImageSize{10, 9}},
      {"bmp", QByteArray("BM") + QByteArray(60, '\0'), std::nullopt},
      {"empty", QByteArray(), std::nullopt},
      {"riff webp with another chunk", Riff("ALPH", QByteArray(20, '\xFF')), std::nullopt},
      {"riff without webp", QByteArray("RIFF") + Le32(100) + "AVI " + QByteArray(30, '\0'),
       std::nullopt},
      {"jpeg without a frame", Bytes({0xFF, 0xD8}) + JpegSegment(0xE0, QByteArray(30, '\0')),
       std::nullopt},
      {"jpeg whose segment length runs past the end",
       Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF}) + QByteArray(20, '\0'), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NewsLinks::TryGetImageSize(c.bytes), c.size) << c.name;
  }
}

TEST(NewsImageSizeTest, TruncatedHeadersAreNotRecognised) {
  // Each input is one byte short of what its format's branch asks for.
  const std::vector<std::pair<const char*, QByteArray>> cases{
      {"png", Png(10, 10).left(23)},
      {"gif", Gif(10, 10).left(9)},
      {"webp", WebpVp8x(10, 10).left(29)},
      {"jpeg", Jpeg(10, 10).left(3)},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_EQ(NewsLinks::TryGetImageSize(bytes), std::nullopt) << name;
  }
  // A frame marker too close to the end is not read.
  const QByteArray jpeg = Jpeg(10, 10);
  // The frame marker is at offset 44 of 57 bytes, and the scan runs only while offset + 9 is below
  // the size: 53 bytes stop it, 54 do not.
  EXPECT_EQ(NewsLinks::TryGetImageSize(jpeg.left(jpeg.size() - 4)), std::nullopt);
  EXPECT_EQ(NewsLinks::TryGetImageSize(jpeg.left(jpeg.size() - 3)), (ImageSize{10, 10}));
}

TEST(NewsImageSizeTest, EveryPrefixOfAValidHeaderIsReadSafely) {
  // Run under the sanitizers this proves the reads stay inside the buffer; each prefix is
  // copied so that no byte after it is addressable.
  for (const QByteArray& full :
       {Png(1, 1), Gif(1, 1), WebpVp8x(1, 1), WebpVp8(1, 1), WebpVp8l(1, 1), Jpeg(1, 1)}) {
    for (qsizetype n = 0; n <= full.size(); ++n) {
      const std::vector<char> prefix(full.begin(), full.begin() + n);
      (void)NewsLinks::TryGetImageSize(QByteArrayView(prefix.data(), n));
    }
  }
}

TEST(NewsImageSizeTest, AcceptsOnlyPicturesUpTo2048PixelsEachWay) {
  struct Case {
    QByteArray bytes;
    bool acceptable;
  };
  // 0x80000000 reads as a negative side, which the lower bound refuses. In the last case, a reader
  // that jumped over the 8000 x 8000 frame would accept the 100 x 100 decoy.
  const std::vector<Case> cases{
      {Png(2048, 2048), true},
      {Png(1, 1), true},
      {Png(2049, 10), false},
      {Png(10, 2049), false},
      {Png(0, 10), false},
      {Png(10, 0), false},
      {Png(0x80000000u, 1), false},
      {Gif(2049, 1), false},
      {Jpeg(2048, 2048), true},
      {Jpeg(2048, 2049), false},
      {WebpVp8x(2049, 1), false},
      {WebpVp8(0, 5), false},
      {QByteArray("not a picture at all, just text"), false},
      {JpegWithDecoyFrame(8000, 8000, 100, 100), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(NewsLinks::IsAcceptableImage(cases[i].bytes), cases[i].acceptable) << "case " << i;
  }
}

TEST(NewsImageSizeTest, ReadBigEndian32StaysInsideTheBytes) {
  const QByteArray bytes = Bytes({0x12, 0x34, 0x56, 0x78, 0x9A});
  EXPECT_EQ(NewsLinks::ReadBigEndian32(bytes, 0), 0x12345678);
  EXPECT_EQ(NewsLinks::ReadBigEndian32(bytes, 1), 0x3456789A);
  EXPECT_EQ(NewsLinks::ReadBigEndian32(Bytes({0xFF, 0xFF, 0xFF, 0xFE}), 0), -2);  // signed
  // Offset 1 is the last with four bytes left of the five; beyond it the answer is 0, not a
  // partial number.
  EXPECT_EQ(NewsLinks::ReadBigEndian32(bytes, 2), 0);
  EXPECT_EQ(NewsLinks::ReadBigEndian32(bytes, -1), 0);
}

}  // namespace
}  // namespace wn6::launcher
