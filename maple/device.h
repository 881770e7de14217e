// vexil::maple::Device: what the Maple bus asks of every device on it, with
// the command and reply codes of the frames and the device-information record
// all devices share.
#pragma once
#include <vector>

#include "sh4/types.h"

namespace vexil::maple {

namespace Command {
inline constexpr u32 device_info = 1;
inline constexpr u32 extended_device_info = 2;
inline constexpr u32 reset = 3;
inline constexpr u32 shutdown = 4;
inline constexpr u32 get_condition = 9;
inline constexpr u32 get_media_info = 10;
inline constexpr u32 block_read = 11;
inline constexpr u32 block_write = 12;
inline constexpr u32 get_last_error = 13;
inline constexpr u32 set_condition = 14;
}  // namespace Command

namespace Reply {
inline constexpr byte device_info = 5;
inline constexpr byte extended_device_info = 6;
inline constexpr byte acknowledge = 7;
inline constexpr byte data_transfer = 8;
inline constexpr byte file_error = 0xFB;
inline constexpr byte not_handled = 0xFD;
inline constexpr byte function_not_supported = 0xFE;
}  // namespace Reply

class Device {
 public:
  virtual ~Device() = default;
  virtual u32 function_code() const = 0;
  // Answers one command frame. payload holds word_count words as they stand
  // in guest memory (little-endian); the reply's payload bytes are appended to
  // reply (a u32 low byte first) and the reply code is returned. Nothing past
  // payload[word_count - 1] is read.
  virtual byte handle(u32 command, const u32* payload, u64 word_count, std::vector<byte>& reply) = 0;
};

// The fixed part of a device's information record.
struct DeviceInfo {
  u32 function_code;
  u32 function_data[3];
  const char* product_name;  // at most 30 characters
  u16 standby_current;
  u16 max_current;
  const char* version;  // exactly 80 characters
};

inline constexpr size_t kDeviceInfoSize = 112;
inline constexpr size_t kExtendedDeviceInfoSize = 192;

// Appends the 112-byte record, followed by the 80-character version text when
// extended is set.
void append_device_info(std::vector<byte>& reply, const DeviceInfo& info, bool extended);

// Little-endian appends.
inline void append_u16(std::vector<byte>& out, u16 v) {
  out.push_back(static_cast<byte>(v));
  out.push_back(static_cast<byte>(v >> 8));
}
inline void append_u32(std::vector<byte>& out, u32 v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<byte>(v >> (8 * i)));
}

}  // namespace vexil::maple
