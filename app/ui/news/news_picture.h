#pragma once

// The news reader's picture: the view model's raw bytes, decoded by NewsBitmapConverter and
// painted scaled to fit the item (aspect kept, top left). Its implicit size is the
// picture's; bytes that are no picture paint nothing and have no size.

#include <QtQml/qqmlregistration.h>
#include <QByteArray>
#include <QImage>
#include <QQuickPaintedItem>

#include "app/ui/news/news_bitmap_converter.h"

namespace wn6::app {

class NewsPicture : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  // Replaces the item's list of children by that name: a picture holds none.
  Q_PROPERTY(QByteArray data READ Data WRITE SetData NOTIFY dataChanged)
  Q_CLASSINFO("DefaultProperty", "resources")

 public:
  explicit NewsPicture(QQuickItem* parent = nullptr);

  QByteArray Data() const { return data_; }
  void SetData(const QByteArray& data);
  const QImage& Image() const { return image_; }

  void paint(QPainter* painter) override;

 signals:
  void dataChanged();

 private:
  const NewsBitmapConverter converter_;
  QByteArray data_;
  QImage image_;
};

}  // namespace wn6::app
