// A stand-in "d3d11.dll": creates a device, fails, hangs, crashes or ends the process, as
// "fake_layer.txt" beside it says (fake_layer.h).

#include <signal.h>
#include <unistd.h>

#include <string>

#include "testing/fake_dxvk/fake_layer.h"

namespace fake_layer {
namespace {

class Device final : public Counted<Unknown, Device> {};

// A layer whose threads or exit handlers keep the process alive after the probe answered.
__attribute__((destructor)) void Linger() {
  if (Setting("linger") != "1") return;
  for (;;) pause();
}

}  // namespace
}  // namespace fake_layer

extern "C" __attribute__((visibility("default"))) fake_layer::HResult D3D11CreateDevice(
    void* adapter, std::int32_t driver_type, void* software, std::uint32_t flags,
    const std::int32_t* levels, std::uint32_t level_count, std::uint32_t sdk_version,
    fake_layer::Unknown** device, std::int32_t* level, fake_layer::Unknown** context) {
  using namespace fake_layer;
  const std::string at_create = Setting("at_create");
  if (at_create == "hang") {
    for (;;) pause();
  }
  if (at_create == "crash") {
    // The default action, not a sanitizer's report: the probe must see the signal itself.
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
  }
  if (at_create.rfind("exit:", 0) == 0) _exit(std::stoi(at_create.substr(5)));
  // What the probe must ask for; anything else is a fault of the caller.
  if (adapter == nullptr || driver_type != 0 || software != nullptr || flags != 0 ||
      level_count != 2 || levels == nullptr || levels[0] != 0xB100 || levels[1] != 0xB000 ||
      sdk_version != 7 || device == nullptr) {
    return kInvalidArgument;
  }
  *device = nullptr;
  if (context != nullptr) *context = nullptr;
  bool null = false;
  const HResult hr = Outcome("create", null);
  if (hr < 0 || null) return hr;
  *device = new Device;
  if (context != nullptr) *context = new Device;
  if (level != nullptr) *level = static_cast<std::int32_t>(Hex(Setting("level", "B100")));
  return kOk;
}
