// ReplayCheck: the state a comparison harness of translated calls against
// the interpreter reads and fills while the guest runs. The driver publishes
// it (--replay, --replay-self-check, --replay-only), prints the start line
// and, at the end, the summary of whatever the harness filled in.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "sh4/context.h"
#include "sh4/types.h"

namespace vexil {
class Memory;
}

namespace vexil::app {

struct ReplayDisagreement {
  u32 address;
  std::string text;
};

struct ReplayCheck {
  const u64* interrupt_counter = nullptr;
  std::vector<u32> functions;  // empty: every function
  bool self_check = false;
  u64 compared = 0;
  u64 skipped_device_writes = 0;
  u64 skipped_host_state = 0;
  u64 skipped_interrupts = 0;
  u64 skipped_nonlocal = 0;
  u64 skipped_too_long = 0;
  u64 mode_mismatches = 0;
  std::vector<u32> mode_mismatch_functions;
  std::vector<ReplayDisagreement> disagreements;
  sh4::Context* context = nullptr;
  Memory* memory = nullptr;
  std::set<u32> working_addresses;
  sh4::Context saved_context{};
};

// "--replay-only": C integers separated by single commas, up to the end or a
// piece that does not start with a number.
std::vector<u32> parse_address_list(const std::string& text);
// The end-of-run summary of a published record (and unpublishes it).
void print_replay_summary();

}  // namespace vexil::app
