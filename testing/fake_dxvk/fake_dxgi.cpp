// A stand-in "dxgi.dll": a factory with one adapter, described and answering as
// "fake_layer.txt" beside it says (fake_layer.h).

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testing/fake_dxvk/fake_layer.h"

extern char** environ;

namespace fake_layer {
namespace {

// The order of the virtual methods here and in the interfaces below fixes their vtable slots. A
// caller that was built against its own declarations finds methods by slot, so adding, dropping or
// moving one shifts all that follow.
struct DxgiObject : Unknown {
  virtual HResult SetPrivateData(const Guid& name, std::uint32_t size, const void* data) = 0;
  virtual HResult SetPrivateDataInterface(const Guid& name, const Unknown* object) = 0;
  virtual HResult GetPrivateData(const Guid& name, std::uint32_t* size, void* data) = 0;
  virtual HResult GetParent(const Guid& iid, void** parent) = 0;
};

struct DxgiAdapter : DxgiObject {
  virtual HResult EnumOutputs(std::uint32_t index, void** output) = 0;
  virtual HResult GetDesc(void* desc) = 0;
  virtual HResult CheckInterfaceSupport(const Guid& iid, std::int64_t* version) = 0;
};

struct DxgiAdapter1 : DxgiAdapter {
  virtual HResult GetDesc1(void* desc) = 0;
};

struct DxgiFactory : DxgiObject {
  virtual HResult EnumAdapters(std::uint32_t index, DxgiAdapter** adapter) = 0;
  virtual HResult MakeWindowAssociation(void* window, std::uint32_t flags) = 0;
  virtual HResult GetWindowAssociation(void** window) = 0;
  virtual HResult CreateSwapChain(Unknown* device, void* desc, void** chain) = 0;
  virtual HResult CreateSoftwareAdapter(void* module, DxgiAdapter** adapter) = 0;
};

struct DxgiFactory1 : DxgiFactory {
  virtual HResult EnumAdapters1(std::uint32_t index, DxgiAdapter1** adapter) = 0;
  virtual int IsCurrent() = 0;
};

// Answers the four DxgiObject methods once for both the adapter and the factory. Self is the final
// class, handed on to Counted.
template <typename Interface, typename Self>
class Object : public Counted<Interface, Self> {
 public:
  HResult SetPrivateData(const Guid&, std::uint32_t, const void*) override {
    return kNotImplemented;
  }
  HResult SetPrivateDataInterface(const Guid&, const Unknown*) override { return kNotImplemented; }
  HResult GetPrivateData(const Guid&, std::uint32_t*, void*) override { return kNotImplemented; }
  HResult GetParent(const Guid&, void**) override { return kNotImplemented; }
};

// Decodes UTF-8 by the length its lead byte announces. For E2 82 AC, extra is 2 and the mask 0x0F,
// so code goes 0x2, 0x82, 0x20AC. Continuation bytes are not checked.
std::u16string Utf16(const std::string& text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
    std::uint32_t code = extra == 0 ? byte : byte & (0x3F >> extra);
    // The bound on i + k stops at the end of the text when the last sequence is cut short; the
    // bits gathered so far are still emitted.
    for (int k = 1; k <= extra && i + k < text.size(); ++k) {
      code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += 1 + extra;
    // Code points above 0xFFFF need a surrogate pair: 0x1F600 becomes 0xF600, which splits into
    // 0xD83D and 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

// Lists this process's open descriptors in numeric order, such as "0,1,2", or gives "?" when the
// folder cannot be opened.
std::string OpenDescriptors() {
  std::string list;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return "?";
  std::vector<int> fds;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    // Reading the folder takes a descriptor of its own, which would otherwise show up in the list.
    if (fd != dirfd(dir)) fds.push_back(fd);
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  for (const int fd : fds) list += (list.empty() ? "" : ",") + std::to_string(fd);
  return list;
}

// "value;-" for "env:A,B" where B is not set: only the values, the name has 127 characters.
std::string Variables(const std::string& names) {
  std::string report;
  std::size_t start = 0;
  // The bound is inclusive so that an empty name at the end still gets an entry: "A," reports two
  // values, the second "-". A variable that is set but empty reports as empty text, which keeps it
  // apart from "-".
  while (start <= names.size()) {
    std::size_t comma = names.find(',', start);
    if (comma == std::string::npos) comma = names.size();
    const std::string name = names.substr(start, comma - start);
    const char* value = std::getenv(name.c_str());
    report += (start == 0 ? "" : ";") + std::string(value != nullptr ? value : "-");
    start = comma + 1;
  }
  return report;
}

// A report takes the place of the adapter's name, so facts about the process that loaded the layer
// travel back through the ordinary description. The "name" setting counts only when no report is
// recognised.
std::string AdapterName() {
  const std::string report = Setting("report");
  if (report == "fds") return OpenDescriptors();
  if (report.rfind("env:", 0) == 0) return Variables(report.substr(4));
  return Setting("name", "Fake Radeon RX 6800");
}

class Adapter final : public Object<DxgiAdapter1, Adapter> {
 public:
  HResult EnumOutputs(std::uint32_t, void**) override { return kNotImplemented; }
  HResult GetDesc(void*) override { return kNotImplemented; }
  HResult CheckInterfaceSupport(const Guid&, std::int64_t*) override { return kNotImplemented; }
  HResult GetDesc1(void* desc) override {
    bool null = false;
    const HResult hr = Outcome("desc", null);
    if (hr < 0) return hr;
    // The block as the probe child reads it: the name in UTF-16 at 0, ids at 256 and 260.
    auto* bytes = static_cast<unsigned char*>(desc);
    // 127 units fill 254 bytes, which keeps the name clear of the id at 256. No terminator is
    // written; the bytes after the name stay as the caller left them.
    const std::u16string name = Utf16(AdapterName()).substr(0, 127);
    std::memcpy(bytes, name.data(), name.size() * 2);
    const std::uint32_t vendor = Hex(Setting("vendor", "1002"));
    const std::uint32_t device = Hex(Setting("device", "73BF"));
    std::memcpy(bytes + 256, &vendor, 4);
    std::memcpy(bytes + 260, &device, 4);
    return kOk;
  }
};

// Adapters are handed out only through EnumAdapters1; the older EnumAdapters answers that it is
// not implemented.
class Factory final : public Object<DxgiFactory1, Factory> {
 public:
  HResult EnumAdapters(std::uint32_t, DxgiAdapter**) override { return kNotImplemented; }
  HResult MakeWindowAssociation(void*, std::uint32_t) override { return kNotImplemented; }
  HResult GetWindowAssociation(void**) override { return kNotImplemented; }
  HResult CreateSwapChain(Unknown*, void*, void**) override { return kNotImplemented; }
  HResult CreateSoftwareAdapter(void*, DxgiAdapter**) override { return kNotImplemented; }
  HResult EnumAdapters1(std::uint32_t index, DxgiAdapter1** adapter) override {
    *adapter = nullptr;
    // Index 0 is the only adapter, and any other index ends the enumeration with a failure. This
    // comes before Outcome, so the "enum" setting affects index 0 alone.
    if (index != 0) return static_cast<HResult>(0x887A0002u);
    bool null = false;
    const HResult hr = Outcome("enum", null);
    // With null set, the caller gets hr as it is while the pointer stays null, as cleared above: a
    // result that need not be a failure, yet brings no object.
    if (hr < 0 || null) return hr;
    *adapter = new Adapter;
    return kOk;
  }
  int IsCurrent() override { return 1; }
};

bool SameGuid(const Guid& a, const Guid& b) { return std::memcmp(&a, &b, sizeof(Guid)) == 0; }

// Leaves a process behind that can outlive this one by up to a minute. It is spawned without file
// actions, so it inherits the standard streams and keeps a parent's pipe open after the probe has
// ended. Both process ids go to a file beside the layer, this process first.
void StartGrandchild() {
  char program[] = "/bin/sleep";
  char seconds[] = "60";
  char* argv[] = {program, seconds, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return;
  std::ofstream(Folder() + "/fake_layer.pids") << getpid() << ' ' << pid << '\n';
}

// Flushed at once, since stdout to a pipe is buffered and the text would be lost if the process
// then crashed or left through _exit.
void WriteOut(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Exercises a reader of the probe's output with both line endings, an overlong line and a flood on
// standard error.
void MakeNoise() {
  WriteOut("fake layer: starting\n");
  WriteOut("fake layer: an info line ended the other way\r\n");
  WriteOut(std::string(100 * 1024, 'x') + "\n");
  // A marked line that is too long to be looked at: it must not count as the answer.
  WriteOut("HWN6GFX1|ok|" + std::string(40 * 1024, 'y') + "|1002|73BF|B100\n");
  // Far more than a pipe holds: a parent that does not read standard error stalls here.
  const std::string flood(1024 * 1024, 'e');
  std::fwrite(flood.data(), 1, flood.size(), stderr);
  std::fflush(stderr);
}

}  // namespace
}  // namespace fake_layer

extern "C" __attribute__((visibility("default"))) fake_layer::HResult CreateDXGIFactory1(
    const fake_layer::Guid* iid, void** factory) {
  using namespace fake_layer;
  *factory = nullptr;
  // These side effects come before the interface check and the "factory" outcome, so they happen
  // even when the call goes on to fail.
  if (Setting("noise") == "1") MakeNoise();
  if (!Setting("print").empty()) WriteOut(Setting("print"));
  if (Setting("grandchild") == "1") StartGrandchild();
  const Guid factory1{0x770aae78, 0xf26f, 0x4dba, {0xa8, 0x29, 0x25, 0x3c, 0x83, 0xd1, 0xb3, 0x87}};
  if (iid == nullptr || !SameGuid(*iid, factory1)) return kNoInterface;
  bool null = false;
  const HResult hr = Outcome("factory", null);
  if (hr < 0 || null) return hr;
  *factory = static_cast<DxgiFactory1*>(new Factory);
  return kOk;
}
