#pragma once

// The add-on's files as entries of one folder held open: found by name ignoring ASCII case
// (the game runs where letter case does not matter, so "D3D11.dll" is the library too),
// never followed when they are links, read only when they are regular files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/base/unique_fd.h"

namespace wn6::launcher::addons {

// The folder at `path`, or an invalid descriptor when it cannot be opened (then it holds
// nothing for the calls below).
update::UniqueFd OpenFolder(const std::string& path);

// The names of the entries of `folder` equal to `name` ignoring ASCII case, `name` itself
// first when it is there, the others in byte order.
std::vector<std::string> SpellingsOf(int folder, std::string_view name);

// True when `folder` has an entry of exactly that name (a link counts; it is not followed).
bool EntryExists(int folder, const std::string& name);

// What was read of one entry: its SHA-256 in lower-case hexadecimal and the machine field
// of its PE header (0 when it is no PE image), or no digest when it is not a regular file
// or could not be read.
struct EntryFacts {
  std::optional<std::string> sha256;
  std::uint16_t pe_machine = 0;
};
EntryFacts ReadEntry(int folder, const std::string& name);

// The machine field of the PE image open at `fd`, 0 when it is none.
std::uint16_t PeMachineOf(int fd);

// The SHA-256 of what `fd` reads from its start; nullopt on a read error.
std::optional<std::string> Sha256Of(int fd);

// True while another process has the entry open: a write lease cannot be had. A file system
// without leases, a link and anything not a regular file count as free.
bool InUse(int folder, const std::string& name);

}  // namespace wn6::launcher::addons
