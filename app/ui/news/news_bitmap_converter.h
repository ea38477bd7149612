#pragma once

// Turns the raw bytes of a news picture into an image for the reader. Server bytes are
// untrusted: the size a picture's header announces is checked against an allocation limit
// before anything is decoded, so a small file cannot make the window allocate gigabytes.
// A picture that cannot be shown is logged and gives no image; nothing escapes.

#include <QByteArray>
#include <QImage>
#include <QVariant>

#include <cstdint>

namespace wn6::app {

class NewsBitmapConverter final {
 public:
  // The largest picture the reader accepts (2048 pixels square) at four bytes a pixel.
  static constexpr std::int64_t kAllocationLimit = std::int64_t{2048} * 2048 * 4;

  explicit NewsBitmapConverter(std::int64_t allocation_limit = kAllocationLimit)
      : allocation_limit_(allocation_limit) {}

  // A null image for anything but a non-empty byte array (silently) and for bytes that are
  // no picture it can decode within the limit (logged as INFO "news picture: not an image
  // (<error>)": InvalidDataException, or NotSupportedException for a picture format this
  // build has no decoder for).
  QImage Convert(const QVariant& value) const;
  QImage Convert(const QByteArray& bytes) const;

 private:
  // Throws update::InvalidDataException or update::NotSupportedException.
  QImage Decode(const QByteArray& bytes) const;

  std::int64_t allocation_limit_;
};

}  // namespace wn6::app
