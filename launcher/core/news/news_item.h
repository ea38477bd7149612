#pragma once

// One news post (or older notice) as the news panel and the reader show it. Everything is
// fixed at creation except `unread`. Optional texts read as a null QString when absent.

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace wn6::launcher {

struct NewsItemFields {
  std::int32_t id = 0;  // 0 for notices: never marked read nor shown as a pop-up
  QString category;     // "notice", "event", "update" or "news"
  QString title;
  std::optional<QString> date;        // display date
  std::optional<QString> summary;     // card line
  std::optional<QString> body;        // markdown shown in the reader
  std::optional<QString> url;         // "read more", only when the link gate allowed it
  std::optional<QString> image;       // picture address, only when allowed
  std::optional<QString> event_text;  // event window and state
  bool pinned = false;
  bool important = false;

  bool operator==(const NewsItemFields&) const = default;
};

class NewsItem final : public QObject {
  Q_OBJECT
  Q_PROPERTY(int id READ Id CONSTANT)
  Q_PROPERTY(QString category READ Category CONSTANT)
  Q_PROPERTY(QString title READ Title CONSTANT)
  Q_PROPERTY(QString date READ Date CONSTANT)
  Q_PROPERTY(QString summary READ Summary CONSTANT)
  Q_PROPERTY(QString body READ Body CONSTANT)
  Q_PROPERTY(QString url READ Url CONSTANT)
  Q_PROPERTY(QString image READ Image CONSTANT)
  Q_PROPERTY(QString eventText READ EventText CONSTANT)
  Q_PROPERTY(bool pinned READ Pinned CONSTANT)
  Q_PROPERTY(bool important READ Important CONSTANT)
  Q_PROPERTY(bool unread READ Unread WRITE SetUnread NOTIFY unreadChanged)
  Q_PROPERTY(bool isNotice READ IsNotice CONSTANT)
  Q_PROPERTY(bool isEvent READ IsEvent CONSTANT)
  Q_PROPERTY(bool isUpdate READ IsUpdate CONSTANT)
  Q_PROPERTY(bool isNews READ IsNews CONSTANT)
  Q_PROPERTY(QString categoryLabel READ CategoryLabel CONSTANT)
  Q_PROPERTY(bool hasEvent READ HasEvent CONSTANT)
  Q_PROPERTY(bool hasBody READ HasBody CONSTANT)
  Q_PROPERTY(bool hasUrl READ HasUrl CONSTANT)

 public:
  explicit NewsItem(NewsItemFields fields, QObject* parent = nullptr);

  const NewsItemFields& Fields() const { return fields_; }

  int Id() const { return fields_.id; }
  QString Category() const { return fields_.category; }
  QString Title() const { return fields_.title; }
  QString Date() const { return fields_.date.value_or(QString()); }
  QString Summary() const { return fields_.summary.value_or(QString()); }
  QString Body() const { return fields_.body.value_or(QString()); }
  QString Url() const { return fields_.url.value_or(QString()); }
  QString Image() const { return fields_.image.value_or(QString()); }
  QString EventText() const { return fields_.event_text.value_or(QString()); }
  bool Pinned() const { return fields_.pinned; }
  bool Important() const { return fields_.important; }

  bool Unread() const { return unread_; }
  // Stores a different value and emits unreadChanged; the same value changes nothing.
  void SetUnread(bool unread);

  bool IsNotice() const;
  bool IsEvent() const;
  bool IsUpdate() const;
  // None of the three other categories.
  bool IsNews() const;
  QString CategoryLabel() const;
  bool HasEvent() const;
  // The card shows a summary line only when there is one that is not blank.
  bool HasBody() const;
  bool HasUrl() const;

 signals:
  void unreadChanged();

 private:
  const NewsItemFields fields_;
  bool unread_ = false;
};

}  // namespace wn6::launcher
