/*
 * Writes the add-on's state next to the game, its kind and the outcome of a removal as fixed text,
 * and reduces a version or a stored mode to a short mode name.
 */
#include "launcher/core/addons/dxvk_status.h"

namespace wn6::launcher::addons {
namespace {

QString Flag(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

}  // namespace

QString ToString(DxvkKind kind) {
  switch (kind) {
    case DxvkKind::Off:
      return QStringLiteral("Off");
    case DxvkKind::Installed:
      return QStringLiteral("Installed");
    case DxvkKind::Manual:
      return QStringLiteral("Manual");
  }
  // Only a value outside the enum gets here, and it is shown as its number.
  return QString::number(static_cast<int>(kind));
}

QString ToString(DxvkRemoveResult result) {
  switch (result) {
    case DxvkRemoveResult::NothingThere:
      return QStringLiteral("NothingThere");
    case DxvkRemoveResult::Removed:
      return QStringLiteral("Removed");
    case DxvkRemoveResult::NeedsConfirmation:
      return QStringLiteral("NeedsConfirmation");
  }
  return QString::number(static_cast<int>(result));
}

// A missing version is written as nothing, which leaves "Version = , " in the text.
QString DxvkStatus::ToString() const {
  // Joined piece by piece: a version text may hold "%1", which a placeholder pass replaces.
  return QStringLiteral("DxvkStatus { Kind = ") + addons::ToString(kind) +
         QStringLiteral(", Version = ") + VersionText() + QStringLiteral(", Is32Bit = ") +
         Flag(is_32_bit) + QStringLiteral(", Partial = ") + Flag(partial) +
         QStringLiteral(", On = ") + Flag(On()) + QStringLiteral(" }");
}

// The comparison is exact, with no trimming and no change of case, so "A" and "3.0.2 " both give
// "M". Versions that are not recognised share that letter: 2.1.0 and 2.9.0 cannot be told apart by
// it, which matters wherever modes are compared by letter.
QString DxvkAuto::ModeLetter(const std::optional<QString>& version_or_mode) {
  if (!version_or_mode || version_or_mode->isEmpty()) return QStringLiteral("off");
  const QString& text = *version_or_mode;
  if (text == QLatin1String("a") || text == QLatin1String("3.0.2")) return QStringLiteral("A");
  if (text == QLatin1String("b") || text == QLatin1String("1.10.3")) return QStringLiteral("B");
  if (text == QLatin1String("c") || text == QLatin1String("1.7.3")) return QStringLiteral("C");
  return QStringLiteral("M");
}

}  // namespace wn6::launcher::addons
