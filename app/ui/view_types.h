#pragma once

// The launcher core's view types as QML types, so the window's bindings are typed and
// compiled. The core stays on Qt Core alone: it knows nothing of QML, and these declarations
// name its classes from outside.

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "launcher/core/async_command.h"
#include "launcher/core/config/community_link_item.h"
#include "launcher/core/install/setup_view_model.h"
#include "launcher/core/launcher_view_model.h"
#include "launcher/core/news/news_item.h"
#include "launcher/core/news/news_tab.h"

namespace wn6::app::ui {

struct LauncherViewModelForeign {
  Q_GADGET
  QML_FOREIGN(wn6::launcher::LauncherViewModel)
  QML_NAMED_ELEMENT(LauncherViewModel)
  QML_UNCREATABLE("made by the launcher's start-up")
};

struct SetupViewModelForeign {
  Q_GADGET
  QML_FOREIGN(wn6::launcher::install::SetupViewModel)
  QML_NAMED_ELEMENT(SetupViewModel)
  QML_UNCREATABLE("made by the setup's start")
};

struct AsyncCommandForeign {
  Q_GADGET
  QML_FOREIGN(wn6::launcher::AsyncCommand)
  QML_NAMED_ELEMENT(AsyncCommand)
  QML_UNCREATABLE("made by the view model")
};

struct NewsItemForeign {
  Q_GADGET
  QML_FOREIGN(wn6::launcher::NewsItem)
  QML_NAMED_ELEMENT(NewsItem)
  QML_UNCREATABLE("made by the view model")
};

struct NewsTabForeign {
  Q_GADGET
  QML_FOREIGN(wn6::launcher::NewsTab)
  QML_NAMED_ELEMENT(NewsTab)
  QML_UNCREATABLE("made by the view model")
};

// The view model's item lists (news, tabs) for the tools that check the bindings.
struct ObjectListForeign {
  Q_GADGET
  QML_FOREIGN(QList<QObject*>)
  QML_ANONYMOUS
  QML_SEQUENTIAL_CONTAINER(QObject*)
};

struct CommunityLinkItemForeign {
  Q_GADGET
  QML_FOREIGN(wn6::launcher::CommunityLinkItem)
  QML_VALUE_TYPE(communityLinkItem)
};

// The view model hands its commands out as plain objects; this gives a binding the command's
// own type.
class Commands final : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE static wn6::launcher::AsyncCommand* of(QObject* object) {
    return qobject_cast<launcher::AsyncCommand*>(object);
  }
};

}  // namespace wn6::app::ui
