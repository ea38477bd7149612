#pragma once

// The part of NewsBody (NewsBody.qml) that writes its text item's document: a rebuild from
// scratch whenever the blocks or the link command are replaced, and at no other time. A link
// click runs the link command with the link's target; the link under the pointer is
// underlined. While the command says it cannot run, links look disabled and do nothing; that
// change recolours the links without a rebuild.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QVariant>

#include "launcher/core/news/news_markdown.h"

namespace wn6::app {

// The blocks a view binds (the view model's QVariantList of NewsBlock values, or nothing);
// an entry that is no NewsBlock is left out.
QList<launcher::NewsBlock> NewsBlocksFromValue(const QVariant& value);

class NewsBodyDocument : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickTextDocument* document READ Document WRITE SetDocument NOTIFY documentChanged)
  Q_PROPERTY(QVariant blocks READ Blocks WRITE SetBlocks NOTIFY blocksChanged)
  Q_PROPERTY(QObject* linkCommand READ LinkCommand WRITE SetLinkCommand NOTIFY linkCommandChanged)
  // The document shows nothing; its text item still reports one line of height then.
  Q_PROPERTY(bool empty READ Empty NOTIFY rebuilt)
  // No command, or one whose canExecute (when it has one) is true.
  Q_PROPERTY(bool linksEnabled READ LinksEnabled NOTIFY linksEnabledChanged)

 public:
  explicit NewsBodyDocument(QObject* parent = nullptr) : QObject(parent) {}

  QQuickTextDocument* Document() const { return document_; }
  void SetDocument(QQuickTextDocument* document);
  QVariant Blocks() const { return blocks_; }
  void SetBlocks(const QVariant& blocks);
  QObject* LinkCommand() const { return link_command_; }
  void SetLinkCommand(QObject* command);

  // Runs the link command's execute(target) unless its canExecute says no.
  Q_INVOKABLE void activate(const QString& target) const;
  // The pointer is at (x, y) of the document, or (with no arguments) has left it.
  Q_INVOKABLE void hover(qreal x, qreal y);
  Q_INVOKABLE void unhover();

  bool Empty() const { return empty_; }
  bool LinksEnabled() const { return links_enabled_; }
  // How many times the document was written; for tests.
  int Rebuilds() const { return rebuilds_; }

 signals:
  void documentChanged();
  void blocksChanged();
  void linkCommandChanged();
  void rebuilt();
  void linksEnabledChanged();

 private slots:
  void RefreshLinksEnabled();

 private:
  void Rebuild();

  QPointer<QQuickTextDocument> document_;
  QVariant blocks_;
  QPointer<QObject> link_command_;
  QMetaObject::Connection can_execute_connection_;
  bool links_enabled_ = true;
  bool empty_ = true;
  int rebuilds_ = 0;
};

}  // namespace wn6::app
