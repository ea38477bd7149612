#pragma once

// The two icon glyphs of the windows, drawn as vectors of our own: the gear (U+E713,
// settings) and the cross (U+E711, close). The Windows build takes them from its icon font;
// no font here carries them. Any other text draws nothing.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

class QPainter;

namespace wn6::app::ui {

class GlyphItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(Glyph)
  Q_PROPERTY(QString glyph READ Glyph WRITE SetGlyph NOTIFY glyphChanged)
  Q_PROPERTY(QColor color READ Color WRITE SetColor NOTIFY colorChanged)

 public:
  static constexpr char16_t kGear = u'\uE713';
  static constexpr char16_t kClose = u'\uE711';

  explicit GlyphItem(QQuickItem* parent = nullptr);

  QString Glyph() const { return glyph_; }
  void SetGlyph(const QString& glyph);
  QColor Color() const { return color_; }
  void SetColor(const QColor& color);

  void paint(QPainter* painter) override;

 signals:
  void glyphChanged();
  void colorChanged();

 private:
  QString glyph_;
  QColor color_ = Qt::white;
};

}  // namespace wn6::app::ui
