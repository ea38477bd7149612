// The probe child: in a process of its own, so that a layer that crashes or hangs while it
// creates a device takes only this process with it.

#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QByteArrayView>
#include <QFile>

#include <array>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <variant>

#include "app/os/posix/d3d_interfaces.h"
#include "app/os/posix/native_module.h"
#include "app/os/posix/posix_dxvk_probe.h"
#include "launcher/core/addons/gpu_parse.h"
#include "update/base/errors.h"

namespace wn6::app {

namespace {

namespace fs = std::filesystem;
using launcher::addons::DxvkProbeResult;
using launcher::addons::GpuParse;

// Ends with the launcher, even when the launcher is killed: nobody would read the answer,
// and a hung layer must not outlive it. False when the launcher is already gone.
bool BindToParent() {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const char* expected = std::getenv(std::string(PosixDxvkProbe::kParentVariable).c_str());
  if (expected != nullptr && std::to_string(::getppid()) != expected) return false;
  // A layer that crashes is an answer, not a core file in the build folder.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  return true;
}

std::string Text(const QString& text) { return text.toUtf8().toStdString(); }

std::string Hr(d3d::HResult hr) { return Text(PosixDxvkProbe::Hr(hr)); }

std::string Hex4(std::uint32_t value) {
  return Text(QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper());
}

// Holds one reference to an interface; released when it goes.
template <typename T>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { d3d::Release(object_); }

  T* Get() const { return object_; }
  T** Out() { return &object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// A loaded library, or the answer that ends the probe. Libraries stay loaded until the
// process ends: a layer may have started threads that still run its code.
using Loaded = std::variant<void*, std::string>;

Loaded Load(const fs::path& folder, const char* name, int number) {
  const fs::path path = folder / name;
  const std::string load = "fail|load " + std::to_string(number) + ": ";
  switch (InspectModule(path)) {
    case ModuleKind::Foreign:
      return "noadapter|" +
             std::string(DxvkProbeResult::kNotApplicable.data(),
                         static_cast<std::size_t>(DxvkProbeResult::kNotApplicable.size())) +
             ": " + name + " is not a library for this system";
    case ModuleKind::Unreadable:
      return load + "DllNotFoundException";
    case ModuleKind::Native:
      break;
  }
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle != nullptr) return handle;
  const char* why = ::dlerror();
  return load + "DllNotFoundException: " + (why != nullptr ? why : "not loaded");
}

template <typename Fn>
Fn Export(void* library, const char* name) {
  return reinterpret_cast<Fn>(::dlsym(library, name));
}

// Everything after both libraries are loaded.
std::string TryDevice(void* dxgi, void* d3d11) {
  const auto create_factory = Export<d3d::CreateFactory1Fn>(dxgi, "CreateDXGIFactory1");
  if (create_factory == nullptr) return "fail|EntryPointNotFoundException: CreateDXGIFactory1";
  // Declared in this order, released in the reverse one: context, device, adapter, factory.
  Ref<d3d::Factory1> factory;
  Ref<d3d::Adapter1> adapter;
  Ref<d3d::Unknown> device;
  Ref<d3d::Unknown> context;

  d3d::HResult hr = create_factory(&d3d::kFactory1Iid, reinterpret_cast<void**>(factory.Out()));
  if (d3d::Failed(hr) || !factory) return "noadapter|factory " + Hr(hr);

  hr = factory.Get()->table->enum_adapters1(factory.Get(), 0, adapter.Out());
  if (hr == d3d::kNotFound) return "noadapter|no adapter found";
  if (d3d::Failed(hr)) return "noadapter|enum " + Hr(hr);
  if (!adapter) return "noadapter|no adapter found";

  std::array<char, GpuParse::kDescSize> desc{};
  hr = adapter.Get()->table->get_desc1(adapter.Get(), desc.data());
  if (d3d::Failed(hr)) return "fail|desc " + Hr(hr);
  const launcher::addons::AdapterDesc described = GpuParse::FromDesc(QByteArrayView(desc));
  QString name_text = described.description;
  const std::string name = Text(name_text.replace(QLatin1Char('|'), QLatin1Char('/')));

  const auto create_device = Export<d3d::CreateDeviceFn>(d3d11, "D3D11CreateDevice");
  if (create_device == nullptr) return "fail|EntryPointNotFoundException: D3D11CreateDevice";
  const std::array<std::int32_t, 2> levels = {d3d::kFeatureLevel11_1, d3d::kFeatureLevel11_0};
  std::int32_t level = 0;
  hr = create_device(adapter.Get(), d3d::kDriverTypeUnknown, nullptr, 0, levels.data(),
                     static_cast<std::uint32_t>(levels.size()), d3d::kSdkVersion, device.Out(),
                     &level, context.Out());
  if (d3d::Failed(hr) || !device) {
    return "fail|device " + Hr(hr) + " on " + name + " 0x" + Hex4(described.vendor_id);
  }
  return "ok|" + name + "|" + Hex4(described.vendor_id) + "|" + Hex4(described.device_id) + "|" +
         Hex4(static_cast<std::uint32_t>(level));
}

std::string Answer(const fs::path& folder) {
  const Loaded dxgi = Load(folder, "dxgi.dll", 1);
  if (const auto* answer = std::get_if<std::string>(&dxgi)) return *answer;
  const Loaded d3d11 = Load(folder, "d3d11.dll", 2);
  if (const auto* answer = std::get_if<std::string>(&d3d11)) return *answer;
  try {
    return TryDevice(std::get<void*>(dxgi), std::get<void*>(d3d11));
  } catch (const std::exception& error) {
    return "fail|" + update::TypeNameOf(error);
  }
}

}  // namespace

void PosixDxvkProbe::MarkerWriter::Write(std::string_view answer) const {
  std::string line(DxvkProbeResult::kMarker.data(),
                   static_cast<std::size_t>(DxvkProbeResult::kMarker.size()));
  // One line whatever the layer put in an adapter name or a loader message.
  for (const char c : answer) line += c == '\n' || c == '\r' ? ' ' : c;
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd_, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

int PosixDxvkProbe::RunChild(const QString& build_folder) {
  if (!BindToParent()) return 0;
  const fs::path folder(QFile::encodeName(build_folder).toStdString());
  MarkerWriter(STDOUT_FILENO).Write(Answer(folder));
  return 0;
}

}  // namespace wn6::app
