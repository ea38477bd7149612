#pragma once

// The launcher's dark theme: the colours and fonts every window uses, by the names the
// windows' components read (Theme.Bg, Theme.Accent, ...). Values never change while the
// application runs, so every binding on them is evaluated once.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>

namespace wn6::app::ui {

#define WN6_THEME_COLOUR(Name, argb)                      \
  Q_PROPERTY(QColor Name READ Name CONSTANT)              \
                                                          \
 public:                                                  \
  static QColor Name() { return QColor::fromRgba(argb); } \
                                                          \
 private:

#define WN6_THEME_FONT(Name, family)                       \
  Q_PROPERTY(QString Name READ Name CONSTANT)              \
                                                           \
 public:                                                   \
  static QString Name() { return QStringLiteral(family); } \
                                                           \
 private:

class Theme final : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

  // The fourteen resources, in the theme's order.
  WN6_THEME_COLOUR(Bg, 0xFF0E1014)
  WN6_THEME_COLOUR(Surface, 0xFF161A20)
  WN6_THEME_COLOUR(SurfaceHi, 0xFF1E232B)
  WN6_THEME_COLOUR(Line, 0xFF272D37)
  WN6_THEME_COLOUR(Ink, 0xFFE8EBEF)
  WN6_THEME_COLOUR(Muted, 0xFF8A93A2)
  WN6_THEME_COLOUR(Accent, 0xFF4FD1C5)
  WN6_THEME_COLOUR(AccentHover, 0xFF72DDD3)
  WN6_THEME_COLOUR(AccentInk, 0xFF08201D)
  WN6_THEME_COLOUR(Down, 0xFFB86A63)
  WN6_THEME_COLOUR(Scrim, 0x99000000)
  // The Windows build's Segoe families are not on this system; DejaVu Sans is the
  // packaged face with the widest coverage. The icon glyphs are drawn (glyph_item.h).
  WN6_THEME_FONT(Text, "DejaVu Sans")
  WN6_THEME_FONT(Display, "DejaVu Sans")
  WN6_THEME_FONT(Icons, "DejaVu Sans")

  // The toolkit's accent and text-box colours, set to the theme's.
  WN6_THEME_COLOUR(SystemAccentColor, 0xFF4FD1C5)
  WN6_THEME_COLOUR(SystemAccentColorLight1, 0xFF72DDD3)
  WN6_THEME_COLOUR(SystemAccentColorLight2, 0xFF72DDD3)
  WN6_THEME_COLOUR(SystemAccentColorDark1, 0xFF3BB8AD)
  WN6_THEME_COLOUR(TextControlBorderBrushFocused, 0xFF4FD1C5)
  WN6_THEME_COLOUR(TextControlBackgroundFocused, 0xFF1E232B)
  WN6_THEME_COLOUR(TextControlBackgroundPointerOver, 0xFF1E232B)
  WN6_THEME_COLOUR(TextControlForegroundFocused, 0xFFE8EBEF)
  WN6_THEME_COLOUR(TextControlForegroundPointerOver, 0xFFE8EBEF)

  // The news categories' fixed colours (no category: news).
  WN6_THEME_COLOUR(CategoryNews, 0xFFA98BFF)
  WN6_THEME_COLOUR(CategoryNotice, 0xFFD9A441)
  WN6_THEME_COLOUR(CategoryEvent, 0xFF4FD1C5)
  WN6_THEME_COLOUR(CategoryUpdate, 0xFF5B9DFF)
  WN6_THEME_COLOUR(Transparent, 0x00FFFFFF)

 public:
  using QObject::QObject;
};

#undef WN6_THEME_COLOUR
#undef WN6_THEME_FONT

}  // namespace wn6::app::ui
