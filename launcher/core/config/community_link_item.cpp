/*
 * Renders a link as text; the two-argument arg() leaves a "%2" inside the label untouched.
 */
#include "launcher/core/config/community_link_item.h"

namespace wn6::launcher {

QString CommunityLinkItem::ToString() const {
  return QStringLiteral("CommunityLinkItem { Label = %1, Url = %2 }").arg(label, url);
}

}  // namespace wn6::launcher
