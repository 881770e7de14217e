// The key walk over a parsed configuration table (kept apart so that only
// its users compile toml++).
#pragma once
#include "config/game_config.h"
#include "config/toml_include.h"

namespace vexil {

bool read_game_table(const toml::table& table, const std::filesystem::path& folder,
                     GameConfig& config, std::string& error);

}  // namespace vexil
