#pragma once

// What lies next to the game's executable of the graphics add-on, and the mode letter a
// version or a stored mode stands for.

#include <QMetaType>
#include <QString>

#include <optional>

#include "launcher/core/addons/dxvk_auto.h"

namespace wn6::launcher::addons {

enum class DxvkKind { Off = 0, Installed = 1, Manual = 2 };

struct DxvkStatus {
  Q_GADGET
  Q_PROPERTY(int kind READ KindValue)
  Q_PROPERTY(QString version READ VersionText)
  Q_PROPERTY(bool is32Bit MEMBER is_32_bit)
  Q_PROPERTY(bool partial MEMBER partial)
  Q_PROPERTY(bool on READ On)

 public:
  DxvkKind kind = DxvkKind::Off;
  std::optional<QString> version;  // the installed build, for Installed
  bool is_32_bit = false;          // foreign files of a 32-bit build
  bool partial = false;            // foreign files, some missing

  // Nothing of the add-on next to the game.
  static DxvkStatus Off() { return {}; }

  bool On() const { return kind != DxvkKind::Off; }
  int KindValue() const { return static_cast<int>(kind); }
  QString VersionText() const { return version.value_or(QString()); }
  bool operator==(const DxvkStatus&) const = default;
  // "DxvkStatus { Kind = Installed, Version = 3.0.2, Is32Bit = False, Partial = False,
  // On = True }"
  QString ToString() const;
};

QString ToString(DxvkKind kind);

// What a removal of the add-on's files came to.
enum class DxvkRemoveResult { NothingThere = 0, Removed = 1, NeedsConfirmation = 2 };

QString ToString(DxvkRemoveResult result);

}  // namespace wn6::launcher::addons
