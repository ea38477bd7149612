/*
 * Decodes the bytes once, when they change, and keeps the image with its implicit size, so each
 * paint only scales and draws it; without an image or an area, paint draws nothing.
 */
#include "app/ui/news/news_picture.h"

#include <QPainter>

namespace wn6::app {

NewsPicture::NewsPicture(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setFillColor(Qt::transparent);
}

void NewsPicture::SetData(const QByteArray& data) {
  if (data_ == data) return;
  data_ = data;
  image_ = converter_.Convert(data_);
  setImplicitSize(image_.width(), image_.height());
  update();
  emit dataChanged();
}

void NewsPicture::paint(QPainter* painter) {
  if (image_.isNull() || width() <= 0 || height() <= 0) return;
  const QSizeF fitted = QSizeF(image_.size()).scaled(size(), Qt::KeepAspectRatio);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->drawImage(QRectF(QPointF(0, 0), fitted), image_);
}

}  // namespace wn6::app
