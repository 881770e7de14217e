/*
 * Turns the state of a run into its closing text report, in two stages. snapshot_report copies
 * counters out of the live machine into a plain ReportInputs, and format_run_report builds the
 * text from that copy without touching the machine. build_run_report chains the two and can also
 * send a ranking of untranslated targets to standard error. Two comparisons between guest RAM and
 * the boot image feed the snapshot: one lists the image bytes that changed, the other looks for
 * the place in the image that holds the same bytes as an untranslated call target.
 */
#include "app/report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "aica/aica.h"
#include "hle/bios.h"
#include "maple/bus.h"
#include "maple/controller.h"
#include "maple/jump_pack.h"
#include "maple/memory_card.h"
#include "platform/platform.h"
#include "sched/scheduler.h"
#include "sh4/fpmode.h"
#include "sh4/onchip/dmac.h"

namespace vexil::app {
namespace {

using ull = unsigned long long;

// Each piece of the report goes through a fixed buffer, so one piece is cut
// at 511 characters whatever it holds.
[[gnu::format(printf, 2, 3)]] void piece(std::string& out, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, which may exceed the buffer, so the
  // count is limited to what was stored. A negative result adds nothing.
  if (n > 0) out.append(buffer, std::min<size_t>(size_t(n), sizeof buffer - 1));
}

// Indexed by list type, so the order must stay in step with the lists array of the snapshot.
constexpr const char* kListNames[pvr::kListTypes] = {"opaque", "opaque-mod", "translucent",
                                                     "translucent-mod", "punch-through"};

// The first mask drops the top three address bits, so the mirrors of RAM compare alike; the second
// keeps the bits that select the area. 0x8C010000 becomes 0x0C010000 and passes, while 0xA05F6900
// becomes 0x005F6900 and fails.
bool in_main_ram(u32 address) { return ((address & 0x1FFFFFFF) & 0x1C000000) == 0x0C000000; }

}  // namespace

// Returns ranges in ascending order, with first and last both inclusive and counted from the start
// of the image rather than as guest addresses.
std::vector<ChangedRange> changed_image_ranges(std::span<const u8> image, std::span<const u8> ram,
                                               u32 link_address) {
  std::vector<ChangedRange> ranges;
  // The low 24 bits are the offset into RAM: a link address of 0x8C010000 gives 0x10000.
  const size_t offset = link_address & 0xFFFFFF;
  if (offset >= ram.size()) return ranges;
  // An image that would run past the end of RAM is compared only as far as RAM goes.
  const size_t n = std::min(image.size(), ram.size() - offset);
  const u8* r = ram.data() + offset;
  for (size_t k = 0; k < n; ++k) {
    if (image[k] == r[k]) continue;
    const u32 at = u32(k);
    // Nearby changes share a range when at most kChangedRangeGap equal bytes lie between them.
    // With a gap of 4, a range ending at 10 would take in a change at 15, and a change at 16 would
    // open a new range.
    if (ranges.empty() || at > ranges.back().last + (kChangedRangeGap + 1))
      ranges.push_back({at, at});
    else
      ranges.back().last = at;
  }
  return ranges;
}

// Finds the longest run of image bytes equal to the RAM at target, which shows where code that the
// guest copied at run time came from. Gives nothing for a target outside main RAM or when no run
// reaches kImageMatchMinimum bytes.
std::optional<ImageMatch> search_image(u32 target, std::span<const u8> image,
                                       std::span<const u8> ram, u32 link_address) {
  if (!in_main_ram(target)) return std::nullopt;
  const size_t r = target & 0xFFFFFF;
  const size_t n = image.size();
  // Both sides need the minimum length, which must itself be at least 4 because the loads of head
  // and word below read four bytes unchecked.
  if (n < kImageMatchMinimum || r + kImageMatchMinimum > ram.size()) return std::nullopt;
  const u8* R = ram.data() + r;
  const size_t ram_left = ram.size() - r;
  const u8* I = image.data();
  u32 head;
  // memcpy is used because the target need not be aligned for a 32-bit load.
  std::memcpy(&head, R, 4);
  size_t best = 0, best_offset = 0;
  // SH-4 instructions are two bytes long, so code can start only at even offsets. The bound keeps
  // the four-byte load and the memcmp inside the image.
  for (size_t o = 0; o + kImageMatchMinimum <= n; o += 2) {
    u32 word;
    std::memcpy(&word, I + o, 4);
    // Comparing one word first rejects most offsets without the cost of the memcmp call.
    if (word != head || std::memcmp(I + o, R, kImageMatchMinimum) != 0) continue;
    // The minimum has just been compared, so the extension starts after it and stops at the end of
    // the image or of RAM, whichever comes first.
    size_t len = kImageMatchMinimum;
    while (o + len < n && len < ram_left && I[o + len] == R[len]) ++len;
    // The strict comparison keeps the lowest offset when several runs have the same length.
    if (len > best) {
      best = len;
      best_offset = o;
    }
  }
  if (best == 0) return std::nullopt;
  // The offset becomes a guest address again: 0x200 with a link address of 0x8C010000 gives
  // 0x8C010200.
  return ImageMatch{target, u32(link_address + u32(best_offset)), best};
}

std::string format_run_report(const ReportInputs& in) {
  // The guest may have left the host in round-toward-zero; the figures are
  // formatted as the default mode would print them.
  sh4::ScopedDefaultFpEnv fp;
  std::string out;
  const double guest_s = in.clock_hz ? double(in.cycles) / double(in.clock_hz) : 0.0;
  // The last figure is guest time over host time: 60 s of guest run in 30 s of host time prints as
  // 2.0x. A host time of zero prints 0.0x instead of dividing.
  piece(out, "stop: %s\nguest: %.3f s (%llu cycles), %llu frames, pc 0x%08x\nhost: %.2f s (%.1fx real time)\n",
        in.stop_reason.c_str(), guest_s, ull(in.cycles), ull(in.frames), in.pc, in.host_seconds,
        in.host_seconds > 0 ? guest_s / in.host_seconds : 0.0);
  piece(out, "interrupts delivered: %llu (max nesting %u), traps: %llu\n", ull(in.interrupts),
        in.max_nesting, ull(in.traps));
  piece(out, "task-switching RTEs: %llu\n", ull(in.task_switches));
  for (size_t i = 0; i < in.switches.size() && i < System::kMaxSwitchRecords; ++i) {
    const SwitchRecord& s = in.switches[i];
    piece(out, "  rte from pc 0x%08x sp 0x%08x -> pc 0x%08x sp 0x%08x\n", s.frame_pc, s.frame_sp,
          s.spc, s.sp);
  }
  out += "syscalls:";
  // One piece per syscall, so the buffer limit applies to each name and not to the whole line.
  for (const auto& [name, count] : in.syscalls) piece(out, " %s=%llu", name.c_str(), ull(count));
  piece(out, "\nGD-ROM sectors read: %llu\n", ull(in.gdrom_sectors_read));

  const pvr::Core::Counters& p = in.pvr;
  piece(out,
        "PVR: %llu TA chunks, %llu list inits, %llu renders (%llu done), %llu frame swaps, %llu "
        "texture words, %llu yuv words\n",
        ull(p.ta_chunks), ull(p.list_inits), ull(p.renders), ull(p.renders_done),
        ull(p.frame_swaps), ull(p.texture_words), ull(p.yuv_words));
  for (u32 t = 0; t < pvr::kListTypes; ++t) {
    const pvr::ListCounts& l = in.lists[t];
    // A type that only had ends is still listed, which tells an empty list from one that was not
    // used.
    if (l.parameters == 0 && l.ends == 0) continue;
    piece(out, "  %s: %u polygons, %u sprites, %u modvols, %u vertices, %u ends\n", kListNames[t],
          l.polygons, l.sprites, l.modvols, l.vertices, l.ends);
  }
  if (in.jump_pack)
    piece(out, "jump pack: %llu effects, %llu block reads, %llu block writes, last 0x%08x\n",
          ull(in.jump_pack->effects), ull(in.jump_pack->block_reads),
          ull(in.jump_pack->block_writes), in.jump_pack->last_condition);
  if (in.memory_card)
    piece(out,
          "memory card: %llu block reads, %llu block writes, %llu media-info reads, %llu screen "
          "writes\n",
          ull(in.memory_card->block_reads), ull(in.memory_card->block_writes),
          ull(in.memory_card->media_info_reads), ull(in.memory_card->screen_writes));
  out += "maple frames by recipient:";
  for (u32 b = 0; b < 256; ++b)
    if (in.maple_by_recipient[b]) piece(out, " %02x:%llu", b, ull(in.maple_by_recipient[b]));
  out += "\nmaple frames by command:";
  for (u32 b = 0; b < 256; ++b)
    if (in.maple_by_command[b]) piece(out, " %02x:%llu", b, ull(in.maple_by_command[b]));
  out += "\n";
  piece(out, "maple: %llu transfers, %llu frames, %llu to empty ports, %llu pad polls\n",
        ull(in.maple_transfers), ull(in.maple_frames), ull(in.maple_to_empty_ports),
        ull(in.pad_polls));

  const holly::SysBlock::Counters& c = in.ch2;
  piece(out,
        "ch2 DMA: %llu transfers (%llu TA bytes, %llu texture bytes, %llu refused), %llu "
        "sort-DMA starts, %llu manual DMAC transfers\n",
        ull(c.ch2_transfers), ull(c.ch2_ta_bytes), ull(c.ch2_texture_bytes), ull(c.ch2_refused),
        ull(c.sort_dma_starts), ull(in.manual_dmac_transfers));
  if (in.sq_vram_bursts)
    piece(out, "store queues into video memory: %llu bursts (%llu bytes)\n",
          ull(in.sq_vram_bursts), ull(in.sq_vram_bytes));
  // One non-zero counter is enough to print all three, so zeros can appear in this line.
  if (in.sq_utlb_bursts || in.utlb_misses || in.utlb_associative_ignored)
    piece(out,
          "store queues through the UTLB: %llu bursts, %llu misses (QACR used), %llu associative "
          "UTLB writes ignored\n",
          ull(in.sq_utlb_bursts), ull(in.utlb_misses), ull(in.utlb_associative_ignored));
  if (c.ch2_refused) {
    const holly::SysBlock::Request* requests[2] = {&c.first_refused, &c.last_refused};
    const char* names[2] = {"first", "last"};
    for (int i = 0; i < 2; ++i)
      piece(out, "  %s refused: DMAOR 0x%08x SAR2 0x%08x C2DSTAT 0x%08x C2DLEN 0x%x\n", names[i],
            requests[i]->DMAOR, requests[i]->SAR2, requests[i]->C2DSTAT, requests[i]->C2DLEN);
  }

  // This is the full number of ranges; the loop below prints no more than kReportedChangedRanges
  // of them.
  piece(out, "image bytes changed in RAM: %zu range(s)\n", in.changed.size());
  for (size_t i = 0; i < in.changed.size() && i < kReportedChangedRanges; ++i) {
    const ChangedRange& r = in.changed[i];
    // The printed end is exclusive although last is inclusive. With link address 0x8C010000, first
    // 0x10 and last 0x13 print as 0x8c010010..0x8c010014 (4 bytes).
    piece(out, "  0x%08x..0x%08x (%u bytes)\n", u32(in.link_address + r.first),
          u32(in.link_address + r.last + 1), u32(r.last - r.first + 1));
  }
  piece(out, "G2 DMA: %llu transfers (%llu bytes, %llu to sound RAM), %llu refused\n",
        ull(in.g2.transfers), ull(in.g2.bytes), ull(in.g2.bytes_to_sound_ram),
        ull(in.g2.refused));

  const AicaReport& a = in.aica;
  // The whole line is a single piece and shares one buffer limit, so further fields belong in a
  // piece of their own.
  piece(out,
        "AICA: arm7 %s at pc 0x%08x, %llu samples, %llu ARM instructions, %llu FIQs, %llu SWIs, "
        "%llu undefined, %llu timer irqs, %llu SH-4 irq raises, %llu channel writes, %llu dsp "
        "writes; mixer: %llu key-ons, %u channels active, %llu of %llu samples non-zero, dsp %s; "
        "SCPU sh4->arm %llu, arm->sh4 %llu; reg writes sh4 %llu arm %llu\n",
        a.arm7_running ? "running" : "held", a.arm7_pc, ull(a.samples), ull(a.arm7_instructions),
        ull(a.arm7_fiqs), ull(a.arm7_swis), ull(a.arm7_undefined), ull(a.timer_irqs),
        ull(a.sh4_irq_raises), ull(a.channel_writes), ull(a.dsp_writes), ull(a.key_ons),
        a.active_channels, ull(a.mixed_nonzero), ull(a.mixed_samples),
        a.dsp_idle ? "stopped" : "running", ull(a.sh4_to_arm), ull(a.arm_to_sh4),
        ull(a.sh4_reg_writes), ull(a.arm_reg_writes));

  const auto& h = in.holly;
  // The labels follow the order of kHollyRegisters in snapshot_report; change both together.
  piece(out,
        "holly: ISTNRM %08x ISTEXT %08x IML2NRM %08x IML4NRM %08x IML6NRM %08x IML2EXT %08x "
        "IML4EXT %08x IML6EXT %08x; GD-ROM DMA irq %s\n",
        h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], in.gdrom_dma_raised ? "raised" : "clear");

  piece(out, "untranslated call targets: %llu\n", ull(in.untranslated_total));
  // Appended directly because piece would cut a long table.
  out += in.untranslated_table;
  for (size_t i = 0; i < in.untranslated_calls.size() && i < System::kMaxUntranslatedCalls; ++i)
    piece(out, "  0x%08x called from 0x%08x\n", in.untranslated_calls[i].target,
          in.untranslated_calls[i].from_pc);
  for (const ImageMatch& m : in.image_matches) {
    // Equal addresses mean the code lies where it was linked and was merely not translated.
    // Different ones mean it was copied, and the line gives the source and destination of that
    // copy.
    if (m.image_address == m.target)
      piece(out,
            "  0x%08x: in the image, %zu bytes of it, but discovery never reached it (add to "
            "[functions] extra)\n",
            m.target, m.length);
    else
      piece(out,
            "  0x%08x: bytes match the image at 0x%08x for %zu bytes (relocation source = "
            "0x%08x, dest = 0x%08x)\n",
            m.target, m.image_address, m.length, m.image_address, m.target);
  }
  piece(out, "unmapped memory accesses: %llu\n", ull(in.unmapped_total));
  out += in.unmapped_table;
  return out;
}

// Takes the entries by value because it reorders them; the stable sort leaves targets with equal
// counts in the order they came in.
std::string untranslated_top_text(std::vector<mem::FaultEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const mem::FaultEntry& a, const mem::FaultEntry& b) { return a.count > b.count; });
  std::string out;
  piece(out, "untranslated top targets (%zu distinct):\n", entries.size());
  // The note compares the address without its top three bits against a fixed limit, not the link
  // address: 0x8C00B800 becomes 0x0C00B800, which is under 0x0C010000, and is marked.
  for (size_t i = 0; i < entries.size() && i < kTopUntranslated; ++i)
    piece(out, "  0x%08x  %llu calls%s\n", entries[i].address, ull(entries[i].count),
          (entries[i].address & 0x1FFFFFFF) < 0x0C010000 ? "  (below the image)" : "");
  return out;
}

ReportInputs snapshot_report(const ReportSources& src, const char* stop_reason,
                             double host_seconds) {
  ReportInputs in;
  // The system is required and is dereferenced unchecked. The other source pointers are tested
  // before use, and a null one leaves its part of the snapshot as ReportInputs initialises it.
  System& sys = *src.system;
  mem::DcMemory& memory = sys.memory;
  // Building a std::string from a null pointer is undefined, so a missing reason becomes an empty
  // one.
  in.stop_reason = stop_reason ? stop_reason : "";
  in.host_seconds = host_seconds;
  in.clock_hz = sh4_clock_hz;
  in.cycles = sys.context.cycles;
  in.frames = sys.spg.frame_count;
  in.pc = sys.context.pc;
  in.interrupts = sys.interrupts;
  in.max_nesting = sys.max_nesting;
  in.traps = sys.traps;
  in.task_switches = sys.task_switches;
  in.switches = sys.switch_records;

  if (src.bios) {
    in.syscalls = src.bios->stats;
    in.gdrom_sectors_read = src.bios->gdrom_sectors_read;
  }
  if (src.core) {
    in.pvr = src.core->counters;
    for (u32 t = 0; t < pvr::kListTypes; ++t) in.lists[t] = src.core->fifo.lists[t];
  }
  // Set only when the device is attached, which is how the formatter knows whether to print its
  // line.
  if (src.jump_pack)
    in.jump_pack = JumpPackReport{src.jump_pack->effects, src.jump_pack->block_reads,
                                  src.jump_pack->block_writes, src.jump_pack->last_condition};
  if (src.memory_card)
    in.memory_card =
        MemoryCardReport{src.memory_card->block_reads, src.memory_card->block_writes,
                         src.memory_card->media_info_reads, src.memory_card->screen_writes};
  if (src.bus) {
    std::copy(std::begin(src.bus->frames_by_recipient), std::end(src.bus->frames_by_recipient),
              in.maple_by_recipient.begin());
    std::copy(std::begin(src.bus->frames_by_command), std::end(src.bus->frames_by_command),
              in.maple_by_command.begin());
    in.maple_transfers = src.bus->transfers;
    in.maple_frames = src.bus->frames;
    in.maple_to_empty_ports = src.bus->frames_to_empty_ports;
  }
  if (src.controller) in.pad_polls = src.controller->pad_polls;
  if (src.sysblock) in.ch2 = src.sysblock->counters;
  if (src.dmac) in.manual_dmac_transfers = src.dmac->manual_transfers;

  in.sq_vram_bursts = memory.counters[mem::kCounterSqVramBursts];
  in.sq_vram_bytes = memory.counters[mem::kCounterSqVramBytes];
  in.sq_utlb_bursts = memory.counters[mem::kCounterSqTranslated];
  in.utlb_misses = memory.counters[mem::kCounterUtlbMisses];
  in.utlb_associative_ignored = memory.utlb.associative_writes_ignored;

  // A view of live guest RAM, not a copy: the change list and the image search both see the bytes
  // as they are now, not as they were when a call missed.
  const std::span<const u8> ram(memory.main_ram(), mem::DcMemory::main_ram_size());
  in.link_address = src.link_address;
  in.changed = changed_image_ranges(src.boot_image, ram, src.link_address);
  if (src.g2dma) in.g2 = src.g2dma->counters;

  if (src.aica) {
    const aica::Aica& a = *src.aica;
    AicaReport& r = in.aica;
    r.arm7_running = a.arm7.running;
    r.arm7_pc = a.arm7.pc;
    r.samples = a.samples;
    r.arm7_instructions = a.arm7.instructions;
    r.arm7_fiqs = a.arm7.fiqs;
    r.arm7_swis = a.arm7.swis;
    r.arm7_undefined = a.arm7.undefined_count;
    r.timer_irqs = a.timer_irqs;
    r.sh4_irq_raises = a.sh4_irq_raises;
    r.channel_writes = a.channel_writes;
    r.dsp_writes = a.dsp_writes;
    r.key_ons = a.core.key_ons;
    r.active_channels = a.core.active_channels();
    r.mixed_nonzero = a.core.nonzero_samples;
    r.mixed_samples = a.core.samples;
    r.dsp_idle = a.core.program_empty;
    r.sh4_to_arm = a.sh4_to_arm_irqs;
    r.arm_to_sh4 = a.arm_to_sh4_irqs;
    r.sh4_reg_writes = a.sh4_reg_writes;
    r.arm_reg_writes = a.arm_reg_writes;
  }

  // Not in address order: the three IML NRM registers come before the three EXT ones, to suit the
  // labels in format_run_report.
  static constexpr u32 kHollyRegisters[8] = {0xA05F6900, 0xA05F6904, 0xA05F6910, 0xA05F6920,
                                             0xA05F6930, 0xA05F6914, 0xA05F6924, 0xA05F6934};
  for (int i = 0; i < 8; ++i) in.holly[i] = memory.read32(kHollyRegisters[i]);
  in.gdrom_dma_raised = sys.holly_intc.is_raised(holly::HollyInterrupt::gdrom_dma_end);

  in.untranslated_total = sys.untranslated_targets.total;
  in.untranslated_table = sys.untranslated_targets.report();
  in.untranslated_calls = sys.untranslated_calls;
  // Each target yields at most one match; a target whose bytes are not found in the image adds
  // none and appears only in the table.
  for (const mem::FaultEntry& e : sys.untranslated_targets.sorted())
    if (auto m = search_image(e.address, src.boot_image, ram, src.link_address))
      in.image_matches.push_back(*m);

  in.unmapped_total = memory.fault_table.total;
  in.unmapped_table = memory.fault_table.report();
  return in;
}

std::string build_run_report(const ReportSources& src, const char* stop_reason,
                             double host_seconds) {
  ReportInputs in = snapshot_report(src, stop_reason, host_seconds);
  // Only the variable's presence counts, not its value. The ranking goes to standard error and
  // stays out of the returned text.
  if (platform::getenv_utf8("VEXIL_TRACE_UNTRANSLATED")) {
    const std::string top = untranslated_top_text(src.system->untranslated_targets.sorted());
    std::fwrite(top.data(), 1, top.size(), stderr);
  }
  return format_run_report(in);
}

}  // namespace vexil::app
