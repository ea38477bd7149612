/*
 * Decodes once, when the bytes change, and keeps the image so that a repaint only scales it. The
 * decoded size becomes the implicit size, which is 0 by 0 when decoding fails.
 */
#include "app/ui/reader_picture.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

namespace wn6::app::ui {

namespace {

// Megabytes a decoded picture may take; a news picture is a few hundred pixels wide.
constexpr int kAllocationLimitMb = 64;

QImage Decode(const QByteArray& bytes) {
  if (bytes.isEmpty()) return {};
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAllocationLimit(kAllocationLimitMb);
  return reader.read();
}

}  // namespace

ReaderPicture::ReaderPicture(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
}

void ReaderPicture::SetBytes(const QByteArray& bytes) {
  if (bytes == bytes_) return;
  bytes_ = bytes;
  image_ = Decode(bytes_);
  setImplicitSize(image_.width(), image_.height());
  emit bytesChanged();
  // A new picture of the same size changes no geometry, so the repaint is requested explicitly.
  update();
}

void ReaderPicture::paint(QPainter* painter) {
  if (image_.isNull()) return;
  // Uniform fit, left-aligned.
  const QSizeF size = QSizeF(image_.size()).scaled(QSizeF(width(), height()), Qt::KeepAspectRatio);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  // A 400 by 200 picture in a 300 by 300 item is drawn 300 by 150.
  painter->drawImage(QRectF(QPointF(0, 0), size), image_);
}

}  // namespace wn6::app::ui
