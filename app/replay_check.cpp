/*
 * Handles the two ends of a comparison run: the text of an address list becomes numbers before it,
 * and the counters gathered in the published ReplayCheck are printed after it.
 */
#include "app/replay_check.h"

#include <cstdio>

#include "app/command_line.h"
#include "sh4/interpreter.h"

namespace vexil::app {

std::vector<u32> parse_address_list(const std::string& text) {
  std::vector<u32> out;
  size_t at = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    const char* end = nullptr;
    // c_integer leaves end at the first character it did not use. "12,34,x" gives 12 and 34,
    // because x fails the loop's digit test; "12;34" gives 12 alone.
    out.push_back(u32(c_integer(text.c_str() + at, nullptr, &end)));
    if (*end != ',') break;
    at = size_t(end + 1 - text.c_str());
  }
  return out;
}

void print_replay_summary() {
  auto* r = static_cast<ReplayCheck*>(sh4::replay_context());
  if (!r) return;
  // Only the published pointer is cleared, so r can still be read below, while a second call finds
  // no record and prints nothing.
  sh4::set_replay_context(nullptr);
  using ull = unsigned long long;
  const u64 skipped = r->skipped_device_writes + r->skipped_host_state + r->skipped_interrupts +
                      r->skipped_nonlocal + r->skipped_too_long;
  std::printf(
      "replay: %llu calls compared, %llu skipped (device writes %llu, host state %llu, interrupts "
      "%llu, non-local returns %llu, too long %llu), %zu disagreements\n",
      ull(r->compared), ull(skipped), ull(r->skipped_device_writes), ull(r->skipped_host_state),
      ull(r->skipped_interrupts), ull(r->skipped_nonlocal), ull(r->skipped_too_long),
      r->disagreements.size());
  std::printf(
      "replay: %llu calls entered in a floating-point mode the emitter did not compile for, in %zu "
      "functions\n",
      ull(r->mode_mismatches), r->mode_mismatch_functions.size());
  for (u32 f : r->mode_mismatch_functions) std::printf("  fn_%08x\n", f);
  for (const ReplayDisagreement& d : r->disagreements)
    std::printf("  fn_%08x: %s\n", d.address, d.text.c_str());
}

}  // namespace vexil::app
