// SHA-1 (FIPS 180-4), for the boot program's digest and the session log's
// digest of the executable.
#pragma once
#include <array>
#include <cstddef>
#include <string>

#include "sh4/types.h"

namespace vexil {

class Sha1 {
 public:
  Sha1() { reset(); }
  void reset();
  void update(const void* data, size_t size);
  // The digest of everything given since the last reset; resets afterwards.
  std::array<u8, 20> finish();
  // finish() as 40 lower-case hexadecimal digits.
  std::string finish_hex();

 private:
  void block(const u8* p);

  u32 h_[5];
  u8 buffer_[64];
  size_t buffered_;
  u64 length_;  // bytes hashed so far
};

// The SHA-1 digest of size bytes at data as 40 lower-case hexadecimal digits.
std::string sha1_hex(const void* data, size_t size);

}  // namespace vexil
