#pragma once

// Whether a file is a library this process could load at all, told from its header before
// anything is loaded: the graphics layer's real builds are Windows libraries, which say
// nothing about this machine when the dynamic loader refuses them.

#include <filesystem>

namespace wn6::app {

enum class ModuleKind {
  Native,      // an ELF shared object of this process's class, byte order and machine
  Foreign,     // anything else: a Windows library, another machine's, an executable, junk
  Unreadable,  // the file cannot be opened; the loader's own error says why
};

ModuleKind InspectModule(const std::filesystem::path& path);

}  // namespace wn6::app
