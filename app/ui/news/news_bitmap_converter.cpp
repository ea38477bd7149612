#include "app/ui/news/news_bitmap_converter.h"

#include <QBuffer>
#include <QImageReader>

#include <new>

#include "launcher/core/log.h"
#include "launcher/core/news/news_links.h"
#include "update/base/errors.h"

namespace wn6::app {

namespace {

void Refused(const QString& type_name) {
  launcher::Log::Info(QStringLiteral("news picture: not an image (%1)").arg(type_name));
}

}  // namespace

QImage NewsBitmapConverter::Convert(const QVariant& value) const {
  if (value.metaType() != QMetaType::fromType<QByteArray>()) return {};
  return Convert(value.toByteArray());
}

QImage NewsBitmapConverter::Convert(const QByteArray& bytes) const {
  if (bytes.isEmpty()) return {};
  try {
    return Decode(bytes);
  } catch (const update::Exception& error) {
    Refused(QString::fromUtf8(error.TypeName().data(), error.TypeName().size()));
  } catch (const std::bad_alloc&) {
    Refused(QStringLiteral("OutOfMemoryException"));
  } catch (...) {
    Refused(QStringLiteral("Exception"));
  }
  return {};
}

QImage NewsBitmapConverter::Decode(const QByteArray& bytes) const {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  if (!reader.canRead()) {
    // A picture whose format the parser knows but no decoder here reads (WebP without its
    // plug-in) is unsupported; anything else is simply not a picture.
    if (launcher::NewsLinks::TryGetImageSize(bytes)) {
      throw update::NotSupportedException("no decoder for this picture format");
    }
    throw update::InvalidDataException("not a picture");
  }
  // The announced size is what the decoder allocates; without one there is nothing to
  // check it against, and the reader's pictures all announce theirs.
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) {
    throw update::InvalidDataException("picture without a size");
  }
  if (std::int64_t{size.width()} * size.height() * 4 > allocation_limit_) {
    throw update::InvalidDataException("picture too large");
  }
  QImage image = reader.read();
  if (image.isNull()) throw update::InvalidDataException(reader.errorString().toStdString());
  return image;
}

}  // namespace wn6::app
