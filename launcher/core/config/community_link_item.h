#pragma once

// One community button of the main window: its label and the address it opens (only
// addresses that passed the link gate become items).

#include <QMetaType>
#include <QString>

namespace wn6::launcher {

struct CommunityLinkItem {
  Q_GADGET
  Q_PROPERTY(QString label MEMBER label)
  Q_PROPERTY(QString url MEMBER url)

 public:
  QString label;
  QString url;

  bool operator==(const CommunityLinkItem&) const = default;
  // "CommunityLinkItem { Label = ..., Url = ... }"
  QString ToString() const;
};

}  // namespace wn6::launcher
