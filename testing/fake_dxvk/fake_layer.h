#pragma once

// What the two stand-in graphics layer libraries share: their settings, read from
// "fake_layer.txt" beside the library file, one "key=value" a line ("\r" and "\n" in a value
// stand for CR and LF):
//   name=<adapter name, UTF-8>  vendor=<hex>  device=<hex>  level=<hex feature level>
//   factory=<hex HRESULT>|null  enum=<hex HRESULT>|null  desc=<hex HRESULT>
//   create=<hex HRESULT>|null   at_create=hang|crash|exit:<code>
//   print=<text written to standard output when the factory is made>
//   noise=1      other output first: plain lines, overlong lines, a flood on standard error
//   grandchild=1 starts "/bin/sleep 60" when the factory is made and writes
//                "<own pid> <its pid>" to "fake_layer.pids"
//   report=fds|env:<NAME>,<NAME>...  the adapter name lists the open descriptors, or the
//                values of those variables ("-" when not set), joined by ";"
//   linger=1     the process does not end after the probe's answer
// The interfaces are C++ classes whose virtual functions are declared in the order of the
// published interfaces, which gives the tables the probe child expects on this system.

#include <dirent.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace fake_layer {

using HResult = std::int32_t;
constexpr HResult kOk = 0;
constexpr HResult kNotImplemented = static_cast<HResult>(0x80004001u);
constexpr HResult kNoInterface = static_cast<HResult>(0x80004002u);
constexpr HResult kInvalidArgument = static_cast<HResult>(0x80070057u);

struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

struct Unknown {
  virtual HResult QueryInterface(const Guid& iid, void** object) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;
};

// Counts references; `Self`, the implementing class, deletes itself at the last release.
template <typename Interface, typename Self>
class Counted : public Interface {
 public:
  HResult QueryInterface(const Guid&, void**) override { return kNoInterface; }
  std::uint32_t AddRef() override { return ++references_; }
  std::uint32_t Release() override {
    const std::uint32_t left = --references_;
    if (left == 0) delete static_cast<Self*>(this);
    return left;
  }

 protected:
  // Not virtual: a virtual destructor would add entries to the interface's table.
  ~Counted() = default;

 private:
  std::uint32_t references_ = 1;
};

inline std::string Folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&Folder), &info) == 0 || info.dli_fname == nullptr) return ".";
  const std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

inline std::string Unescape(const std::string& value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && (value[i + 1] == 'r' || value[i + 1] == 'n')) {
      text += value[i + 1] == 'r' ? '\r' : '\n';
      ++i;
    } else {
      text += value[i];
    }
  }
  return text;
}

inline const std::map<std::string, std::string>& Settings() {
  static const std::map<std::string, std::string> settings = [] {
    std::map<std::string, std::string> read;
    std::ifstream in(Folder() + "/fake_layer.txt");
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t eq = line.find('=');
      if (eq != std::string::npos) read[line.substr(0, eq)] = Unescape(line.substr(eq + 1));
    }
    return read;
  }();
  return settings;
}

inline std::string Setting(const std::string& key, const std::string& fallback = "") {
  const auto found = Settings().find(key);
  return found == Settings().end() ? fallback : found->second;
}

inline std::uint32_t Hex(const std::string& text) {
  return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

// The answer of a call set by `key`: its HRESULT, kOk by default; `null` tells that the call
// succeeds without giving its object.
inline HResult Outcome(const std::string& key, bool& null) {
  const std::string value = Setting(key);
  null = value == "null";
  if (value.empty() || null) return kOk;
  return static_cast<HResult>(Hex(value));
}

}  // namespace fake_layer
