// libFuzzer target: any bytes as a CHD file; open, read the metadata and
// every hunk. Errors are fine, crashes and hangs are not.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "gdrom/chd/chd.h"

using namespace vexil::chd;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!f) return 0;
  chd_file* chd = nullptr;
  if (chd_open_file(f, CHD_OPEN_READ, nullptr, &chd) == CHDERR_NONE) {
    char text[512];
    for (uint32_t i = 0; i < 16; ++i) {
      uint32_t len = 0;
      if (chd_get_metadata(chd, 0, i, text, sizeof text, &len, nullptr, nullptr) != CHDERR_NONE) break;
    }
    const chd_header& h = *chd_get_header(chd);
    std::vector<uint8_t> hunk(h.hunkbytes);
    // Damaged sizes can claim many hunks; a bounded number keeps runs quick.
    for (uint32_t i = 0; i < h.totalhunks && i < 64; ++i) chd_read(chd, i, hunk.data());
    chd_close(chd);
  }
  std::fclose(f);
  return 0;
}
