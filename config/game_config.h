// The title configuration file: one TOML file that names the title, its disc
// image and boot program, where the program lives in guest RAM, and the
// addresses the translator and the patches need.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sh4/types.h"

namespace vexil {

// A memory range the title copies code into.
struct Relocation {
  u32 source = 0;
  u32 size = 0;
  u32 dest = 0;
  std::vector<u32> entries;  // the `entry` value first, then `entries`
  bool no_fold = false;
  bool overlay = false;
  bool operator==(const Relocation&) const = default;
};

struct GameConfig {
  std::filesystem::path folder;  // folder of the configuration file
  std::string id;
  std::string title;
  std::string region;
  std::string product;
  std::string sha1_1st_read;
  std::string chd_sha1;
  std::optional<std::filesystem::path> disc_image;
  u32 boot_lba = 0;
  u32 boot_size = 0;
  std::filesystem::path binary_path;
  u32 load_address = 0;
  u32 link_address = 0;
  u32 entry = 0;
  std::vector<Relocation> relocations;
  std::vector<u32> extra_functions;
  std::vector<u32> excluded_functions;
  std::optional<std::filesystem::path> symbols;
  bool pointers = true;
  bool sweep = true;
  bool entry_polls = true;
  u32 x_scale_address = 0;
  double x_scale_base = 0.0;
  u32 fov_address = 0;
  double fov_base_degrees = 90.0;
  std::map<u32, std::string> hle;
  std::map<u32, std::string> hooks;
};

// Reads the configuration file at path into config. On failure returns false
// with one line in error ("cannot open PATH", or "PATH: " and the message).
bool load_game_config(const std::filesystem::path& path, GameConfig& config, std::string& error);

// Parses TOML text; path values are joined to folder.
bool parse_game_config(const std::string& text, const std::filesystem::path& folder,
                       GameConfig& config, std::string& error);

// "Japan" 0, "Europe" 2, anything else 1 (exact, case-sensitive).
u8 region_code(const std::string& region);

}  // namespace vexil
