/*
 * Feeds controller input from recordings and scripted presses into the guest, and records what was
 * in effect. Text is parsed beforehand into records and presses; apply then runs with frame
 * numbers that do not go back, because next_record only moves forward. The recording it writes has
 * the field order the reader expects, so one run's output can drive another.
 */
#include "app/input.h"

#include <cstdio>
#include <cstring>

#include "app/command_line.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace vexil::app {
namespace {

struct ButtonName {
  const char* name;
  u16 bit;
};
// A set bit means pressed here; apply inverts the mask for the condition.
constexpr ButtonName kPressButtonNames[] = {
    {"c", 0x001},  {"b", 0x002},    {"a", 0x004},     {"start", 0x008},
    {"up", 0x010}, {"down", 0x020}, {"left", 0x040},  {"right", 0x080},
    {"z", 0x100},  {"y", 0x200},    {"x", 0x400},
};

}  // namespace

// "a@100,start@200" gives {100, 0x004} and {200, 0x008}. Pieces without '@' or with an unknown
// name are dropped silently; names must match exactly, with no spaces.
std::vector<PressEntry> parse_presses(const std::string& text) {
  std::vector<PressEntry> out;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find(',', begin);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(begin, end - begin);
    const size_t at = piece.find('@');
    if (at != std::string::npos) {
      const std::string name = piece.substr(0, at);
      u16 bits = 0;
      for (const ButtonName& b : kPressButtonNames)
        if (name == b.name) bits |= b.bit;
      if (bits) out.push_back({c_integer(piece.c_str() + at + 1), bits});
    }
    begin = end + 1;
  }
  return out;
}

bool parse_input_line(const char* line, InputRecord& out) {
  if (line[0] == '#') return false;
  unsigned long long frame = 0;
  unsigned v[8] = {};
  // All eight fields must convert, the buttons as hexadecimal; otherwise out is left untouched.
  if (std::sscanf(line, "%llu %x %u %u %u %u %u %u", &frame, &v[0], &v[1], &v[2], &v[3], &v[4],
                  &v[5], &v[6]) != 8)
    return false;
  out.frame = frame;
  out.condition = InputCondition{};
  out.condition.buttons = u16(v[0]);
  out.condition.rtrigger = u8(v[1]);
  out.condition.ltrigger = u8(v[2]);
  out.condition.joy_x = u8(v[3]);
  out.condition.joy_y = u8(v[4]);
  out.condition.joy2_x = u8(v[5]);
  out.condition.joy2_y = u8(v[6]);
  return true;
}

bool read_input_recording(const std::string& path, std::vector<InputRecord>& out) {
  std::FILE* f = open_regular_file(path_from_utf8(path), "r");
  if (!f) return false;
  // Lines are short; a longer one is parsed from its first part only, which
  // holds the eight fields of any line this system writes.
  char line[4096];
  // True while fgets is still returning the rest of an overlong line, whose tail could otherwise
  // parse as a record of its own.
  bool continuation = false;
  while (std::fgets(line, sizeof line, f)) {
    const bool whole = std::strchr(line, '\n') != nullptr;
    if (!continuation) {
      InputRecord r;
      if (parse_input_line(line, r)) out.push_back(r);
    }
    continuation = !whole;
  }
  std::fclose(f);
  return true;
}

bool InputState::open_recording(const std::string& path) {
  if (!recording.open(path, "w")) return false;
  recording.print("# frame buttons rtrigger ltrigger joy_x joy_y joy2_x joy2_y\n");
  return true;
}

void InputState::apply(u64 frame, InputCondition& c) {
  // When several records are due, the last one wins. With none due, c keeps the caller's values.
  // Records must be in frame order, as a late one holds back those behind it.
  while (next_record < records.size() && records[next_record].frame <= frame) {
    c = records[next_record].condition;
    ++next_record;
  }
  if (!presses.empty()) {
    // Overlapping presses combine. The result replaces the recorded buttons but not triggers or
    // sticks: "a" alone gives 0xFFFB, nothing held 0xFFFF.
    u16 held = 0;
    for (const PressEntry& p : presses)
      if (p.first_frame <= frame && frame - p.first_frame < kPressFrames) held |= p.bits;
    c.buttons = u16(~held);
  }
  // Only changes are written; the first line is forced because last_written holds nothing yet.
  if (recording.is_open() && (lines_written == 0 || !(c == last_written))) {
    recording.print("%llu %04x %u %u %u %u %u %u\n", static_cast<unsigned long long>(frame),
                    unsigned(c.buttons), unsigned(c.rtrigger), unsigned(c.ltrigger),
                    unsigned(c.joy_x), unsigned(c.joy_y), unsigned(c.joy2_x), unsigned(c.joy2_y));
    last_written = c;
    ++lines_written;
  }
}

}  // namespace vexil::app
