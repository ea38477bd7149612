/*
 * Paints one of two icons, a filled gear or a stroked cross, scaled to the item's smaller side.
 * The setters store the text and colour and request a repaint; paint later picks the shape from
 * the stored text.
 */
#include "app/ui/glyph_item.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace wn6::app::ui {

namespace {

// A gear of eight teeth with a hole, in a square of side `size` centred on the origin.
QPainterPath GearPath(qreal size) {
  constexpr int kTeeth = 8;
  const qreal outer = size * 0.5;
  const qreal inner = size * 0.36;
  const qreal hole = size * 0.16;
  QPainterPath gear;
  // The 32 points lie 11.25 degrees apart. Points 0 and 1 fall at -5.625 and 5.625 degrees on the
  // outer circle, so the first tooth is centred on angle 0; points 2 and 3 form the gap.
  for (int i = 0; i < kTeeth * 4; ++i) {
    // Each tooth: two points on the outer circle, two on the inner one.
    const qreal angle = (i - 0.5) * (2 * M_PI / (kTeeth * 4));
    const qreal radius = (i % 4 == 0 || i % 4 == 1) ? outer : inner;
    const QPointF point(radius * qCos(angle), radius * qSin(angle));
    if (i == 0) {
      gear.moveTo(point);
    } else {
      gear.lineTo(point);
    }
  }
  gear.closeSubpath();
  QPainterPath centre;
  centre.addEllipse(QPointF(0, 0), hole, hole);
  return gear.subtracted(centre);
}

}  // namespace

GlyphItem::GlyphItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setImplicitSize(16, 16);
}

void GlyphItem::SetGlyph(const QString& glyph) {
  // An unchanged value emits no signal and costs no repaint.
  if (glyph == glyph_) return;
  glyph_ = glyph;
  emit glyphChanged();
  update();
}

void GlyphItem::SetColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  emit colorChanged();
  update();
}

void GlyphItem::paint(QPainter* painter) {
  // Both glyphs are a single UTF-16 unit; an empty text also stops here, before front() reads it.
  if (glyph_.size() != 1) return;
  const qreal size = qMin(width(), height());
  painter->setRenderHint(QPainter::Antialiasing);
  // Both shapes are built around the origin, so it moves to the item's middle.
  painter->translate(width() / 2, height() / 2);
  if (glyph_.front() == QChar(kGear)) {
    painter->fillPath(GearPath(size), color_);
  } else if (glyph_.front() == QChar(kClose)) {
    const qreal arm = size * 0.36;
    // At size 16 the stroke is 1.33 wide; below 12 it stays at 1.
    QPen pen(color_, qMax<qreal>(1.0, size / 12));
    pen.setCapStyle(Qt::RoundCap);
    painter->setPen(pen);
    painter->drawLine(QPointF(-arm, -arm), QPointF(arm, arm));
    painter->drawLine(QPointF(-arm, arm), QPointF(arm, -arm));
  }
}

}  // namespace wn6::app::ui
