#pragma once

// One tab of the news panel: a category filter with its label, whether it is the chosen
// one and whether it holds unread items.

#include <QObject>
#include <QString>

namespace wn6::launcher {

class NewsTab final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString key READ Key CONSTANT)
  Q_PROPERTY(QString label READ Label CONSTANT)
  Q_PROPERTY(bool selected READ Selected WRITE SetSelected NOTIFY selectedChanged)
  Q_PROPERTY(bool hasUnread READ HasUnread WRITE SetHasUnread NOTIFY hasUnreadChanged)

 public:
  NewsTab(QString key, QString label, bool selected = false, QObject* parent = nullptr);

  const QString& Key() const { return key_; }
  const QString& Label() const { return label_; }
  bool Selected() const { return selected_; }
  bool HasUnread() const { return has_unread_; }

  // Each stores a different value and emits its signal; the same value changes nothing.
  void SetSelected(bool selected);
  void SetHasUnread(bool has_unread);

 signals:
  void selectedChanged();
  void hasUnreadChanged();

 private:
  const QString key_;
  const QString label_;
  bool selected_ = false;
  bool has_unread_ = false;
};

}  // namespace wn6::launcher
