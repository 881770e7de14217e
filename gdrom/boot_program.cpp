/*
 * Fetches the title's boot program, from the binary file if that exists and otherwise from
 * consecutive disc sectors, and checks it against the configured digest. A file that exists but
 * cannot be used is an error and does not lead to the disc. Either way the program must fit
 * between its load address and the end of main RAM. On failure program may hold partial data, so
 * callers must go by the return value.
 */
#include "gdrom/boot_program.h"

#include <algorithm>
#include <cstdio>

#include "config/sha1.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace vexil::gdrom {

namespace {

std::string hex32(u32 v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

std::string too_large(u64 size, u32 load_address) {
  return "boot program of " + std::to_string(size) + " bytes does not fit into main RAM at " +
         hex32(load_address);
}

}  // namespace

bool load_boot_program(const GameConfig& config, Disc* disc, std::vector<u8>& program,
                       bool& from_disc, std::string& error) {
  from_disc = false;
  program.clear();
  // Bytes of main RAM from the load address on: the size is tested before
  // anything is allocated, as boot_size comes straight from the file.
  const u64 room = kMainRamBytes - (config.load_address & (kMainRamBytes - 1));
  const std::string name = path_to_utf8(config.binary_path);

  std::error_code ec;
  if (std::filesystem::exists(config.binary_path, ec) && !ec) {
    std::FILE* f = open_regular_file(config.binary_path, "rb");
    if (!f) {
      error = "cannot read " + name;
      return false;
    }
    // Read at most one byte more than fits, so that an oversized file is
    // recognised without reading it whole.
    u8 buffer[65536];
    size_t got;
    // The request is never zero: once exactly room bytes are in, one more is asked for, and only
    // an oversized file supplies it.
    while (program.size() <= room &&
           (got = std::fread(buffer, 1, std::min<u64>(sizeof buffer, room + 1 - program.size()),
                             f)) > 0)
      program.insert(program.end(), buffer, buffer + got);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
      error = "cannot read " + name;
      return false;
    }
    if (program.size() > room) {
      error = "boot program " + name + " does not fit into main RAM at " +
              hex32(config.load_address);
      return false;
    }
  } else {
    if (!disc || config.boot_size == 0) {
      error = "no boot program: " + name +
              (config.disc_image ? " is missing and [disc] has no boot_lba/boot_size"
                                 : " is missing and the config names no disc image");
      return false;
    }
    if (config.boot_size > room) {
      error = too_large(config.boot_size, config.load_address);
      return false;
    }
    program.assign(config.boot_size, 0);
    // Rounded up to whole sectors. With sectors of 2048 bytes, 5000 bytes need 3, and the last one
    // supplies only 904.
    const u64 sectors = (u64{config.boot_size} + kSectorBytes - 1) / kSectorBytes;
    u8 sector[kSectorBytes];
    for (u64 i = 0; i < sectors; ++i) {
      // Kept in 64 bits so that a start near the top of the range is refused below instead of
      // wrapping to sector 0.
      const u64 lba = u64{config.boot_lba} + i;
      if (lba > 0xFFFFFFFFu || !disc->read_sector(static_cast<u32>(lba), sector)) {
        error = "cannot read the boot program from the disc at LBA " + std::to_string(lba);
        return false;
      }
      const u64 done = i * kSectorBytes;
      const size_t take = static_cast<size_t>(std::min<u64>(kSectorBytes, config.boot_size - done));
      std::copy(sector, sector + take, program.begin() + static_cast<std::ptrdiff_t>(done));
    }
    from_disc = true;
  }

  // Only a value of 40 characters is compared; with any other length, including an absent key, the
  // program is accepted unchecked. The expected digits are lowered first because sha1_hex gives
  // lower case.
  if (config.sha1_1st_read.size() != 40) return true;
  std::string expected = config.sha1_1st_read;
  for (char& c : expected)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const std::string actual = sha1_hex(program.data(), program.size());
  if (actual != expected) {
    error = "boot program sha1 " + actual + " != " + expected + " (wrong disc or a damaged dump)";
    return false;
  }
  return true;
}

}  // namespace vexil::gdrom
