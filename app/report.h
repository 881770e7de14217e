// The end-of-run report: one text that says why the run stopped and what the
// machine did. It is built in two steps so that the formatting can be checked
// without a machine: snapshot_report copies every counter out of the stopped
// machine into a ReportInputs, and format_run_report turns that record into
// text without touching anything else.
#pragma once
#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "holly/g2dma.h"
#include "holly/sysblock.h"
#include "pvr/core.h"
#include "sh4/system.h"
#include "sh4/types.h"

namespace vexil::hle {
class Bios;
}
namespace vexil::maple {
class Bus;
class Controller;
class JumpPack;
class MemoryCard;
}  // namespace vexil::maple
namespace vexil::aica {
class Aica;
}
namespace vexil::sh4 {
class Dmac;
}

namespace vexil::app {

// Offsets into the boot image of a run of changed bytes, both ends included.
struct ChangedRange {
  u32 first;
  u32 last;
};

// Where an untranslated target's bytes were found in the boot image.
struct ImageMatch {
  u32 target;
  u32 image_address;  // link address + offset of the match
  size_t length;
};

struct AicaReport {
  bool arm7_running = false;
  u32 arm7_pc = 0;
  u64 samples = 0;
  u64 arm7_instructions = 0, arm7_fiqs = 0, arm7_swis = 0, arm7_undefined = 0;
  u64 timer_irqs = 0, sh4_irq_raises = 0, channel_writes = 0, dsp_writes = 0;
  u64 key_ons = 0;
  u32 active_channels = 0;
  u64 mixed_nonzero = 0, mixed_samples = 0;
  bool dsp_idle = true;
  u64 sh4_to_arm = 0, arm_to_sh4 = 0;
  u64 sh4_reg_writes = 0, arm_reg_writes = 0;
};

struct JumpPackReport {
  u64 effects = 0, block_reads = 0, block_writes = 0;
  u32 last_condition = 0;
};

struct MemoryCardReport {
  u64 block_reads = 0, block_writes = 0, media_info_reads = 0, screen_writes = 0;
};

// Every value the report prints, copied from the stopped machine.
struct ReportInputs {
  std::string stop_reason;
  double host_seconds = 0;
  u64 clock_hz = 200000000;
  u64 cycles = 0;
  u64 frames = 0;
  u32 pc = 0;

  u64 interrupts = 0;
  u32 max_nesting = 0;
  u64 traps = 0;
  u64 task_switches = 0;
  std::vector<SwitchRecord> switches;  // the first kMaxSwitchRecords are printed

  std::map<std::string, u64, std::less<>> syscalls;
  u64 gdrom_sectors_read = 0;

  pvr::Core::Counters pvr;
  pvr::ListCounts lists[pvr::kListTypes];

  std::optional<JumpPackReport> jump_pack;
  std::optional<MemoryCardReport> memory_card;

  std::array<u64, 256> maple_by_recipient{};
  std::array<u64, 256> maple_by_command{};
  u64 maple_transfers = 0, maple_frames = 0, maple_to_empty_ports = 0;
  u64 pad_polls = 0;

  holly::SysBlock::Counters ch2;
  u64 manual_dmac_transfers = 0;

  u64 sq_vram_bursts = 0, sq_vram_bytes = 0;
  u64 sq_utlb_bursts = 0, utlb_misses = 0, utlb_associative_ignored = 0;

  u32 link_address = 0;
  std::vector<ChangedRange> changed;  // all of them; the first 24 are listed

  holly::G2Dma::Counters g2;
  AicaReport aica;

  // ISTNRM, ISTEXT, IML2NRM, IML4NRM, IML6NRM, IML2EXT, IML4EXT, IML6EXT.
  std::array<u32, 8> holly{};
  bool gdrom_dma_raised = false;

  u64 untranslated_total = 0;
  std::string untranslated_table;  // FaultTable::report()
  std::vector<UntranslatedCall> untranslated_calls;
  std::vector<ImageMatch> image_matches;

  u64 unmapped_total = 0;
  std::string unmapped_table;
};

inline constexpr size_t kReportedChangedRanges = 24;
// Gaps of up to this many equal bytes stay inside one changed range.
inline constexpr u32 kChangedRangeGap = 7;
inline constexpr size_t kImageMatchMinimum = 32;
inline constexpr size_t kTopUntranslated = 30;

// The boot image compared with main RAM from offset link & 0xFFFFFF; the
// comparison stops at the end of RAM even for an image that would not fit.
std::vector<ChangedRange> changed_image_ranges(std::span<const u8> image, std::span<const u8> ram,
                                               u32 link_address);

// The longest stretch of the boot image (at an even offset, at least 32
// bytes) equal to main RAM at the target; none for a target outside main RAM
// or closer than 32 bytes to its end.
std::optional<ImageMatch> search_image(u32 target, std::span<const u8> image,
                                       std::span<const u8> ram, u32 link_address);

// The report text; reads nothing but its argument.
std::string format_run_report(const ReportInputs& in);

// The stderr list of VEXIL_TRACE_UNTRANSLATED: the entries by count, highest
// first, at most 30 listed.
std::string untranslated_top_text(std::vector<mem::FaultEntry> entries);

// Everything the report needs from the stopped machine. Devices that this
// build does not assemble may be null; their lines then print zeros.
struct ReportSources {
  System* system = nullptr;
  const hle::Bios* bios = nullptr;
  const pvr::Core* core = nullptr;
  const maple::Bus* bus = nullptr;
  const maple::Controller* controller = nullptr;
  const maple::JumpPack* jump_pack = nullptr;  // none: no line
  const maple::MemoryCard* memory_card = nullptr;  // none: no line
  const aica::Aica* aica = nullptr;
  const holly::G2Dma* g2dma = nullptr;
  const holly::SysBlock* sysblock = nullptr;
  const sh4::Dmac* dmac = nullptr;
  std::span<const u8> boot_image;
  u32 link_address = 0;
};

// Copies the counters. The Holly registers are read through the memory map,
// so the machine must be frozen first (freeze_machine).
ReportInputs snapshot_report(const ReportSources& src, const char* stop_reason,
                             double host_seconds);

// snapshot_report + format_run_report, with the VEXIL_TRACE_UNTRANSLATED list
// on standard error when that variable is set.
std::string build_run_report(const ReportSources& src, const char* stop_reason,
                             double host_seconds);

}  // namespace vexil::app
