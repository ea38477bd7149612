/*
 * Offers entries of the launcher's text table to QML as constant properties of one singleton, with
 * static getters that C++ can call without an instance.
 */
#pragma once

// The window's fixed texts, each read from the text table once, when the element showing it
// is built (the bindings on them are constant). Texts.News is Strings::Get("News").

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "launcher/core/strings.h"

namespace wn6::app::ui {

// The key serves as property name, getter name and, turned into a string, table key, so all three
// must be spelled alike: WN6_TEXT(Settings) looks up "Settings". The getter keeps no copy and asks
// the table on each call. It ends in private, so whatever follows needs its own access label.
#define WN6_TEXT(Key)                                                           \
  Q_PROPERTY(QString Key READ Key CONSTANT)                                     \
                                                                                \
 public:                                                                        \
  static QString Key() { return launcher::Strings::Get(QStringLiteral(#Key)); } \
                                                                                \
 private:

// A new text takes one more line here and an entry of the same name in the table.
class Texts final : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

  WN6_TEXT(WindowTitle)
  WN6_TEXT(WindowTitleSimulated)
  WN6_TEXT(AppName)
  WN6_TEXT(Settings)
  WN6_TEXT(News)
  WN6_TEXT(GfxDriverOld)
  WN6_TEXT(Dismiss)
  WN6_TEXT(NoNews)
  WN6_TEXT(NewsNoneInTab)
  WN6_TEXT(NewsBack)
  WN6_TEXT(NewsReadMore)
  WN6_TEXT(Game)
  WN6_TEXT(Change)
  WN6_TEXT(Community)
  WN6_TEXT(Website)
  WN6_TEXT(Support)
  WN6_TEXT(UpdateLauncherNow)
  WN6_TEXT(Repair)
  WN6_TEXT(Close)
  WN6_TEXT(InstallFolder)
  WN6_TEXT(ParallelDownloads)
  WN6_TEXT(SpeedLimit)
  WN6_TEXT(GfxToggle)
  WN6_TEXT(GfxHint)
  WN6_TEXT(GfxModeLabel)
  WN6_TEXT(GfxRecheck)
  WN6_TEXT(RepairHint)
  WN6_TEXT(OpenLogs)
  WN6_TEXT(CheckLauncherUpdate)
  WN6_TEXT(NewsImportantTitle)
  WN6_TEXT(NewsGotIt)
  WN6_TEXT(NewsPinned)
  WN6_TEXT(NewsUnread)
  WN6_TEXT(SetupTitle)
  WN6_TEXT(SetupIntro)
  WN6_TEXT(SetupShortcuts)

 public:
  using QObject::QObject;
};

#undef WN6_TEXT

}  // namespace wn6::app::ui
