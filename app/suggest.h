// The suggested configuration: what a run learned that the title's
// configuration file still lacks, as TOML for the translator. Call targets
// the run reached without a translation become a [functions] extra list;
// stretches of the boot image that the title copied below its load address
// and ran from there become [[relocations]] entries.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "mem/fault_table.h"
#include "sh4/types.h"

namespace vexil {
class System;
}

namespace vexil::app {

// A target in the form [functions] expects: the 0x0C000000 mirror, bit 28
// and the low 26 bits kept.
constexpr u32 link_space(u32 address) { return (address & 0x13FFFFFF) | 0x0C000000; }

inline constexpr u32 kBootCopyOffset = 0x8000;
inline constexpr u32 kBootCopySize = 0x8000;
inline constexpr u32 kRelocationSearchLimit = 0x10000;
inline constexpr size_t kMinimumRelocation = 48;

// The [functions] text for the untranslated targets (FaultTable::sorted()
// order) inside [link, link + image size) and not already in extra; empty
// when there are none.
std::string suggest_call_targets(const std::vector<mem::FaultEntry>& targets, u32 link_address,
                                 u64 image_size, std::span<const u32> extra_functions);
std::string suggest_call_targets(const System& system, u32 link_address, u64 image_size,
                                 std::span<const u32> extra_functions);

// The [[relocations]] text for RAM below the load offset (at most the first
// 64 KiB) that reproduces at least 48 bytes of the image, leaving out what
// the console already held there at boot (boot_copy: RAM 0x8000-0xFFFF after
// the BIOS boot) and what a configured relocation already covers.
std::string suggest_relocations(std::span<const u8> ram, std::span<const u8> image,
                                u32 link_address, u32 load_address, std::span<const u8> boot_copy,
                                const std::vector<Relocation>& relocations);
std::string suggest_relocations(const System& system, std::span<const u8> image, u32 link_address,
                                u32 load_address, std::span<const u8> boot_copy,
                                const std::vector<Relocation>& relocations);

// The --suggest-config file: header, call targets, relocations.
std::string suggested_config_text(const std::string& program, const char* stop_reason,
                                  const std::string& call_targets,
                                  const std::string& relocations);

}  // namespace vexil::app
