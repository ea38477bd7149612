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
  link_command_ = command;
  Rebuild();
  emit linkCommandChanged();
}

void NewsBodyDocument::activate(const QString& target) const {
  QObject* command = link_command_;
  if (!command) return;
  const QVariant can_execute = command->property("canExecute");
  if (can_execute.isValid() && !can_execute.toBool()) return;
  QMetaObject::invokeMethod(command, "execute", Q_ARG(QVariant, QVariant(target)));
}

void NewsBodyDocument::hover(qreal x, qreal y) {
  if (!document_) return;
  QTextDocument& document = *document_->textDocument();
  const int position = document.documentLayout()->hitTest(QPointF(x, y), Qt::ExactHit);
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
}

}  // namespace wn6::app
