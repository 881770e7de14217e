// Stand-in for builds without the CHD reader.
#include "gdrom/disc.h"

namespace vexil::gdrom {

std::unique_ptr<Disc> open_chd_disc(const std::filesystem::path&, std::string& error) {
  error = "CHD images are not supported by this build";
  return nullptr;
}

}  // namespace vexil::gdrom
