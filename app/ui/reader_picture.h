#pragma once

// The reader's news picture, painted from the picture's bytes. Bytes that are no picture
// (or one too large to decode within the allocation limit) show nothing.

#include <QtQml/qqmlregistration.h>
#include <QByteArray>
#include <QImage>
#include <QQuickPaintedItem>

namespace wn6::app::ui {

class ReaderPicture : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QByteArray bytes READ Bytes WRITE SetBytes NOTIFY bytesChanged)

 public:
  explicit ReaderPicture(QQuickItem* parent = nullptr);

  QByteArray Bytes() const { return bytes_; }
  void SetBytes(const QByteArray& bytes);

  void paint(QPainter* painter) override;

 signals:
  void bytesChanged();

 private:
  QByteArray bytes_;
  QImage image_;
};

}  // namespace wn6::app::ui
