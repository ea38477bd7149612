/*
 * Turns a QVariant of news blocks into a formatted text document and keeps its links in step with
 * a command object that is reached only through the meta-object system. Replacing the document,
 * the blocks or the command goes through Rebuild, which writes the text and then lets
 * RefreshLinksEnabled compare the command's canExecute with links_enabled_. That flag is shared
 * state: activate and hover read it before they act. Without a document the setters just keep
 * their values, and the next SetDocument writes them.
 */
#include "app/ui/news/news_body_document.h"

#include <QAbstractTextDocumentLayout>
#include <QMetaObject>
#include <QTextDocument>

#include "app/ui/news/news_document_writer.h"

namespace wn6::app {

QList<launcher::NewsBlock> NewsBlocksFromValue(const QVariant& value) {
  if (value.metaType() == QMetaType::fromType<QList<launcher::NewsBlock>>()) {
    return value.value<QList<launcher::NewsBlock>>();
  }
  QList<launcher::NewsBlock> blocks;
  if (!value.canConvert<QVariantList>()) return blocks;
  for (const QVariant& entry : value.value<QVariantList>()) {
    if (entry.metaType() == QMetaType::fromType<launcher::NewsBlock>()) {
      blocks.append(entry.value<launcher::NewsBlock>());
    }
  }
  return blocks;
}

void NewsBodyDocument::SetDocument(QQuickTextDocument* document) {
  if (document_ == document) return;
  document_ = document;
  // Formatting for the pointer is no edit a user could undo.
  if (document_) document_->textDocument()->setUndoRedoEnabled(false);
  Rebuild();
  emit documentChanged();
}

void NewsBodyDocument::SetBlocks(const QVariant& blocks) {
  blocks_ = blocks;
  Rebuild();
  emit blocksChanged();
}

void NewsBodyDocument::SetLinkCommand(QObject* command) {
  if (link_command_ == command) return;
  disconnect(can_execute_connection_);
  link_command_ = command;
  if (command) {
    const QMetaObject& meta = *command->metaObject();
    // A command without this signal gives -1; its canExecute is then read at rebuilds only.
    const int changed = meta.indexOfSignal("canExecuteChanged()");
    const int refresh = staticMetaObject.indexOfMethod("RefreshLinksEnabled()");
    if (changed >= 0) {
      can_execute_connection_ =
          connect(command, meta.method(changed), this, staticMetaObject.method(refresh));
    }
  }
  Rebuild();
  emit linkCommandChanged();
}

void NewsBodyDocument::activate(const QString& target) const {
  if (!link_command_ || !links_enabled_) return;
  // Q_ARG matches parameters by type name, so the command's execute must take a QVariant, not a
  // QString.
  QMetaObject::invokeMethod(link_command_, "execute", Q_ARG(QVariant, QVariant(target)));
}

void NewsBodyDocument::hover(qreal x, qreal y) {
  if (!document_) return;
  QTextDocument& document = *document_->textDocument();
  // A disabled link takes no notice of the pointer.
  const int position =
      links_enabled_ ? document.documentLayout()->hitTest(QPointF(x, y), Qt::ExactHit) : -1;
  NewsDocumentWriter::UnderlineLinkAt(document, position);
}

void NewsBodyDocument::unhover() {
  if (document_) NewsDocumentWriter::UnderlineLinkAt(*document_->textDocument(), -1);
}

void NewsBodyDocument::Rebuild() {
  if (!document_) return;
  QTextDocument& document = *document_->textDocument();
  NewsDocumentWriter::Write(document, NewsBlocksFromValue(blocks_));
  empty_ = NewsDocumentWriter::ShowsNothing(document);
  ++rebuilds_;
  emit rebuilt();
  RefreshLinksEnabled();
  // Write leaves links in the enabled colour, and RefreshLinksEnabled returns early when the flag
  // has not changed, so links that were already disabled are dimmed again here.
  if (!links_enabled_) NewsDocumentWriter::SetLinksEnabled(document, false);
}

void NewsBodyDocument::RefreshLinksEnabled() {
  const QVariant can_execute =
      link_command_ ? link_command_->property("canExecute") : QVariant(true);
  const bool enabled = !can_execute.isValid() || can_execute.toBool();
  if (enabled == links_enabled_) return;
  links_enabled_ = enabled;
  if (document_) {
    QTextDocument& document = *document_->textDocument();
    NewsDocumentWriter::SetLinksEnabled(document, enabled);
    // The pointer may still rest on a link, and no hover need follow to take its underline off.
    if (!enabled) NewsDocumentWriter::UnderlineLinkAt(document, -1);
  }
  emit linksEnabledChanged();
}

}  // namespace wn6::app
