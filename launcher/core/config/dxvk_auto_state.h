#pragma once

// What the automatic graphics compatibility mode has learnt on this PC, kept in the settings
// file under "dxvk_auto". The graphics code gives the members their meaning; the settings
// keep and repair them.

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace wn6::launcher {

struct DxvkAutoState {
  std::optional<QString> gpu_key;         // the adapter the state was learnt on
  std::optional<QString> pick;            // the chosen mode; empty: no mode works; none:
                                          // not probed, or nothing could be tried here
  std::vector<QString> failed;            // modes that did not work
  std::optional<QString> failed_utc;      // when the last one failed
  std::map<QString, std::int32_t> hangs;  // hang counts by mode
  bool fell_back = false;
  bool applied = false;
  std::vector<QString> probes;

  bool operator==(const DxvkAutoState&) const = default;
};

}  // namespace wn6::launcher
