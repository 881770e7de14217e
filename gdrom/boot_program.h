// Loading and checking the title's boot program (the file the console's boot
// sequence would load into RAM), from its file or from the disc image.
#pragma once
#include <string>
#include <vector>

#include "config/game_config.h"
#include "gdrom/disc.h"

namespace vexil::gdrom {

// Main RAM, where the driver copies the program to load_address & 0xFFFFFF.
inline constexpr u32 kMainRamBytes = 0x1000000;

// Fills program from config.binary_path when that exists, else from
// boot_size bytes of the disc at boot_lba, and checks its SHA-1 against
// config.sha1_1st_read when that has 40 characters. A program that does not
// fit into main RAM from its load address is refused. On failure returns
// false with one line in error.
bool load_boot_program(const GameConfig& config, Disc* disc, std::vector<u8>& program,
                       bool& from_disc, std::string& error);

}  // namespace vexil::gdrom
