#include "launcher/core/news/news_links.h"

// Pixel sizes from picture headers. Only the first bytes are inspected; every read checks
// its bounds so a truncated or forged header can never read past the buffer.

namespace wn6::launcher {

namespace {

std::uint32_t Byte(QByteArrayView bytes, qsizetype at) {
  return static_cast<unsigned char>(bytes[at]);
}

bool Inside(QByteArrayView bytes, qsizetype offset, qsizetype count) {
  return offset >= 0 && count >= 0 && offset <= bytes.size() - count;
}

std::uint32_t ReadLittleEndian16(QByteArrayView bytes, qsizetype offset) {
  if (!Inside(bytes, offset, 2)) return 0;
  return Byte(bytes, offset) | Byte(bytes, offset + 1) << 8;
}

std::uint32_t ReadBigEndian16(QByteArrayView bytes, qsizetype offset) {
  if (!Inside(bytes, offset, 2)) return 0;
  return Byte(bytes, offset) << 8 | Byte(bytes, offset + 1);
}

std::uint32_t ReadLittleEndian24(QByteArrayView bytes, qsizetype offset) {
  if (!Inside(bytes, offset, 3)) return 0;
  return Byte(bytes, offset) | Byte(bytes, offset + 1) << 8 | Byte(bytes, offset + 2) << 16;
}

std::uint32_t ReadLittleEndian32(QByteArrayView bytes, qsizetype offset) {
  if (!Inside(bytes, offset, 4)) return 0;
  return ReadLittleEndian24(bytes, offset) | Byte(bytes, offset + 3) << 24;
}

bool HasAscii(QByteArrayView bytes, qsizetype offset, QByteArrayView text) {
  return Inside(bytes, offset, text.size()) && bytes.sliced(offset, text.size()) == text;
}

bool IsStartOfFrame(std::uint32_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::optional<ImageSize> JpegSize(QByteArrayView bytes) {
  qsizetype offset = 2;
  while (offset + 9 < bytes.size()) {
    if (Byte(bytes, offset) != 0xFF) {
      ++offset;
      continue;
    }
    const std::uint32_t marker = Byte(bytes, offset + 1);
    // Any marker may follow fill bytes (0xFF), and decoders pass over a stuffed zero (0xFF 0x00)
    // as stray bytes. Taken for a marker with a length, either would make the next bytes (the
    // frame's own, perhaps) that length and jump over them.
    if (marker == 0xFF || marker == 0x00) {
      ++offset;
      continue;
    }
    if (IsStartOfFrame(marker)) {
      return ImageSize{ReadBigEndian16(bytes, offset + 7), ReadBigEndian16(bytes, offset + 5)};
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      offset += 2;
    } else {
      offset += 2 + ReadBigEndian16(bytes, offset + 2);
    }
  }
  return std::nullopt;
}

std::optional<ImageSize> WebpSize(QByteArrayView bytes) {
  if (HasAscii(bytes, 12, "VP8X")) {
    return ImageSize{ReadLittleEndian24(bytes, 24) + std::int64_t{1},
                     ReadLittleEndian24(bytes, 27) + std::int64_t{1}};
  }
  if (HasAscii(bytes, 12, "VP8 ")) {
    return ImageSize{ReadLittleEndian16(bytes, 26) & 0x3FFF,
                     ReadLittleEndian16(bytes, 28) & 0x3FFF};
  }
  if (HasAscii(bytes, 12, "VP8L")) {
    const std::uint32_t bits = ReadLittleEndian32(bytes, 21);
    return ImageSize{(bits & 0x3FFF) + std::int64_t{1}, ((bits >> 14) & 0x3FFF) + std::int64_t{1}};
  }
  return std::nullopt;
}

}  // namespace

std::int32_t NewsLinks::ReadBigEndian32(QByteArrayView bytes, qsizetype offset) {
  if (!Inside(bytes, offset, 4)) return 0;
  return static_cast<std::int32_t>(ReadBigEndian16(bytes, offset) << 16 |
                                   ReadBigEndian16(bytes, offset + 2));
}

std::optional<ImageSize> NewsLinks::TryGetImageSize(QByteArrayView bytes) {
  const qsizetype size = bytes.size();
  if (size > 23 && HasAscii(bytes, 0, "\x89PNG")) {
    return ImageSize{ReadBigEndian32(bytes, 16), ReadBigEndian32(bytes, 20)};
  }
  if (size > 9 && HasAscii(bytes, 0, "GIF")) {
    return ImageSize{ReadLittleEndian16(bytes, 6), ReadLittleEndian16(bytes, 8)};
  }
  if (size >= 30 && HasAscii(bytes, 0, "RIFF") && HasAscii(bytes, 8, "WEBP")) {
    // A RIFF container with another first chunk is not a picture we know; it is not a
    // JPEG either.
    return WebpSize(bytes);
  }
  if (size > 3 && Byte(bytes, 0) == 0xFF && Byte(bytes, 1) == 0xD8) return JpegSize(bytes);
  return std::nullopt;
}

bool NewsLinks::IsAcceptableImage(QByteArrayView bytes) {
  const std::optional<ImageSize> size = TryGetImageSize(bytes);
  return size && size->width >= 1 && size->width <= kMaxImageSide && size->height >= 1 &&
         size->height <= kMaxImageSide;
}

}  // namespace wn6::launcher
