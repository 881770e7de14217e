/*
 * Answers the guest's BIOS calls with host code: a vector in low RAM leads to a native entry,
 * which forwards to the installed Bios, and that picks the function from a guest register and
 * leaves the result in r0. GD-ROM commands take several calls: send records the request, the
 * main-loop function starts it, and check reports the outcome and frees the slot. Commands other
 * than reads finish as they start, while reads move a few sectors at each scheduler event. The
 * calls and the event share the state in gd, so the scheduler is brought up to the guest's cycle
 * count before that state is judged.
 */
#include "hle/bios.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <span>
#include <stdexcept>

#include "gdrom/disc.h"
#include "hle/flash.h"
#include "holly/intc.h"
#include "sh4/routines.h"
#include "sh4/system.h"

namespace vexil::hle {

namespace {

Bios* g_installed = nullptr;

// Native entries stay registered for the whole process, so they can outlive
// the Bios they were installed for; such a call is a guest fault.
Bios& current() {
  if (!g_installed) throw std::runtime_error("BIOS call with no BIOS services installed");
  return *g_installed;
}

void entry_sysinfo(sh4::Context* c, Memory* m) { current().sysinfo(c, m); }
void entry_font(sh4::Context* c, Memory* m) { current().font(c, m); }
void entry_flash(sh4::Context* c, Memory* m) { current().flashrom(c, m); }
void entry_gdrom(sh4::Context* c, Memory* m) { current().gdrom_vector(c, m); }
void entry_misc(sh4::Context* c, Memory* m) { current().sysmisc(c, m); }

constexpr u32 kFail = 0xFFFFFFFFu;
constexpr u32 kFontAddress = 0xA0100020u;
constexpr u32 kSysinfoBytes = 24;
// Masking wraps a guest flash offset into the image, which relies on the image size being a power
// of two.
constexpr u32 kFlashMask = kFlashImageSize - 1;
constexpr u32 kTocWords = 102;
constexpr u32 kSubcodeMaxBytes = 100;
constexpr char kVersionText[] = "GDC Version 1.10 1999-03-31 ";

// The delay depends on the sectors still to move: 5 give 20480 cycles, 6 give 1000000. A 12-sector
// read therefore waits 1000000, 1000000 and 8192 cycles, as its steps find 12, 7 and 2 left.
u64 read_delay(u32 sectors) {
  if (sectors == 0) return kGdromEmptyReadDelay;
  if (sectors > kGdromSectorsPerStep) return kGdromLongReadDelay;
  return u64{sectors} * kGdromSectorDelay;
}

bool is_read(u32 command) { return command == 16 || command == 17; }

}  // namespace

const sh4::FunctionEntry bios_native_entries[6] = {
    {kBiosSysinfoEntry, entry_sysinfo, nullptr, 0, 0, nullptr},
    {kBiosFontEntry, entry_font, nullptr, 0, 0, nullptr},
    {kBiosFlashEntry, entry_flash, nullptr, 0, 0, nullptr},
    {kBiosGdromEntry, entry_gdrom, nullptr, 0, 0, nullptr},
    {kBiosMiscEntry, entry_misc, nullptr, 0, 0, nullptr},
    {kBiosGdrom2Entry, entry_gdrom, nullptr, 0, 0, nullptr},
};

Bios::Bios(System& sys)
    : system(sys),
      flash(sys.memory.flash()),
      gdrom_event(sys.scheduler.add_event("gdrom-hle",
                                          [this](u64, u64) { transfer_step(); })) {}

Bios::~Bios() {
  // Another Bios may have been installed since; its registration must survive this destructor.
  if (g_installed == this) g_installed = nullptr;
  // The event outlives this instance in the scheduler: leave it inert.
  auto& e = system.scheduler.events[gdrom_event];
  e.deadline = sched::kDisarmed;
  // The callback being replaced captured this, which is about to dangle.
  e.callback = [](u64, u64) {};
}

Bios* Bios::installed() { return g_installed; }

void Bios::install() {
  g_installed = this;
  // The flag is shared by all instances because the function table keeps the entries after a Bios
  // is gone; a second install must not register them again.
  static bool registered = false;
  if (!registered) {
    sh4::register_translated_functions(bios_native_entries, std::size(bios_native_entries));
    registered = true;
  }
  const std::span<u8> storage(flash, kFlashImageSize);
  // Language, region and broadcast are used here, so they must be set before install to reach a
  // synthesised flash. A valid image is kept as it is.
  if (!flash_is_valid(storage)) flash_synthesise(storage, language, region, broadcast);
  Memory& m = system.memory;
  m.write32(kBiosSysinfoVector, kBiosSysinfoEntry);
  m.write32(kBiosFontVector, kBiosFontEntry);
  m.write32(kBiosFlashVector, kBiosFlashEntry);
  m.write32(kBiosGdromVector, kBiosGdromEntry);
  m.write32(kBiosGdrom2Vector, kBiosGdrom2Entry);
  m.write32(kBiosMiscVector, kBiosMiscEntry);
  gd.reset();
  empty_read_started_ = false;
}

void Bios::boot(u32 entry) {
  // The fill must precede install, whose vector table lies inside these 64 KiB and would be
  // overwritten.
  std::memset(system.memory.main_ram(), 0xFF, 0x10000);
  install();

  sh4::Context& c = system.context;
  c = sh4::Context{};
  c.r[0] = 0xAC0005D8;
  c.r[1] = 9;
  c.r[2] = 0xAC00940C;
  c.r[4] = 0xAC008300;
  c.r[5] = 0xF4000000;
  c.r[6] = 0xF4002000;
  c.r[7] = 112;
  c.r[15] = 0x8C00F400;
  c.gbr = 0x8C000000;
  c.vbr = 0x8C000000;
  c.dbr = 0x8C000010;
  c.ssr = 0x40000001;
  c.spc = 0x8C000776;
  c.sgr = 0x8D000000;
  c.pr = 0xAC00043C;
  c.pc = entry;
  sh4::sh4_write_sr(&c, 0x400000F1);
  // This goes through the routine because it also sets the host's floating-point mode.
  sh4::sh4_write_fpscr(&c, 0x00040001);
  c.next_poll = 0;

  // Running sysinfo function 0 writes the system record. It works on a copy because the call
  // changes r0 and the cycle count, which must keep their boot values in the real context.
  sh4::Context copy = c;
  copy.r[7] = 0;
  sysinfo(&copy, &system.memory);

  if (!disc) return;
  const auto track = disc->boot_track();
  if (!track) return;
  u8 sector[gdrom::kSectorBytes];
  for (u32 i = 0; i < kInitialProgramSectors; ++i) {
    // An unreadable sector ends the load; the rest of the program area keeps its 0xFF fill.
    if (!disc->read_sector(track->start_lba + i, sector)) break;
    write_sector(system.memory, kInitialProgramAddress + gdrom::kSectorBytes * i, sector);
  }
}

void Bios::count(const char* key) {
  // The map's transparent comparison finds the key without building a string; one is built when a
  // counter is first used.
  auto it = stats.find(key);
  if (it == stats.end()) it = stats.emplace(key, 0).first;
  ++it->second;
}

void Bios::sysinfo(sh4::Context* c, Memory* m) {
  c->cycles += kBiosCallCycles;
  count("sysinfo");
  switch (c->r[7]) {
    case 0:
      for (u32 i = 0; i < kSysinfoBytes; ++i) {
        u8 v = 0;
        // Bytes 0 to 7 hold the console ID, 8 to 12 the first five bytes of the factory record,
        // and 13 to 23 stay zero.
        if (i < 8) v = flash[kFlashConsoleIdOffset + i];
        else if (i < 13) v = flash[kFlashFactoryOffset + i - 8];
        m->write8(kSystemRecordAddress + i, v);
      }
      c->r[0] = 0;
      break;
    case 2: c->r[0] = c->r[4] <= 9 ? 704 : kFail; break;
    case 3: c->r[0] = kSystemRecordAddress; break;
    default:
      count("sysinfo.unknown");
      c->r[0] = kFail;
      break;
  }
}

void Bios::font(sh4::Context* c, Memory*) {
  c->cycles += kBiosCallCycles;
  count("font");
  switch (c->r[1]) {
    case 0: c->r[0] = kFontAddress; break;
    case 1:
    case 2: c->r[0] = 0; break;
    default: c->r[0] = kFail; break;
  }
}

void Bios::flashrom(sh4::Context* c, Memory* m) {
  c->cycles += kBiosCallCycles;
  count("flashrom");
  const u32 r4 = c->r[4], r5 = c->r[5], r6 = c->r[6];
  switch (c->r[7]) {
    case 0: {
      u32 offset, size;
      // A partition number that is refused leaves guest memory untouched.
      if (!flash_partition_info(r4, offset, size)) {
        c->r[0] = kFail;
        break;
      }
      m->write32(r5, offset);
      m->write32(r5 + 4, size);
      c->r[0] = 0;
      break;
    }
    case 1:
      for (u32 i = 0; i < r6; ++i) m->write8(r5 + i, flash[(r4 + i) & kFlashMask]);
      c->r[0] = 0;
      break;
    case 2:
      // Flash cells can only be cleared by a write; erasing sets them.
      for (u32 i = 0; i < r6; ++i) flash[(r4 + i) & kFlashMask] &= m->read8(r5 + i);
      // The write reports its byte count, where a successful read reports 0.
      c->r[0] = r6;
      break;
    case 3: {
      c->r[0] = kFail;
      for (u32 p = 0; p <= 4; ++p) {
        u32 offset, size;
        flash_partition_info(p, offset, size);
        // An address anywhere inside a partition selects the whole of it. Subtracting after the
        // first test avoids the overflow that offset + size could have.
        if (r4 >= offset && r4 - offset < size) {
          flash_erase_partition(std::span<u8>(flash, kFlashImageSize), p);
          c->r[0] = 0;
          break;
        }
      }
      break;
    }
    default:
      count("flashrom.unknown");
      c->r[0] = kFail;
      break;
  }
}

void Bios::sysmisc(sh4::Context* c, Memory*) {
  c->cycles += kBiosCallCycles;
  count("sysmisc");
  switch (c->r[4]) {
    case 0: c->r[0] = 0xC0BEBC; break;
    case 2: c->r[0] = disc ? 0 : kFail; break;
    default: c->r[0] = 0; break;
  }
}

void Bios::gdrom_vector(sh4::Context* c, Memory* m) {
  c->cycles += kGdromCallCycles;
  // This value in r6 marks the miscellaneous call, which succeeds for functions 0 and 1 and leaves
  // the GD-ROM state alone.
  if (c->r[6] == 0xFFFFFFFFu) {
    count("misc");
    c->r[0] = c->r[7] <= 1 ? 0 : kFail;
    return;
  }
  count("gdrom");
  gdrom(c, m);
}

// Runs the events due by the guest's current cycle, so that transfer steps already owed are
// applied before the caller looks at gd.
void Bios::catch_up(const sh4::Context* c) { system.run_scheduler_to(c->cycles); }

void Bios::arm(u64 delay) { system.scheduler.schedule(gdrom_event, delay); }

void Bios::gdrom(sh4::Context* c, Memory* m) {
  static const bool trace = std::getenv("VEXIL_TRACE_GDROM") != nullptr;
  const u32 fn = c->r[7], r4 = c->r[4], r5 = c->r[5];
  u32 r0 = 0;
  switch (fn) {
    case 0:  // send
      // A send is refused with 0 unless the slot is idle. A finished command still occupies it
      // until check collects the result.
      if (gd.status != kGdromIdle) break;
      gd.command = r4;
      // The parameters are copied now, so the guest may reuse its block before the command starts;
      // a null pointer gives zeros.
      for (u32 i = 0; i < 4; ++i) gd.params[i] = r5 != 0 ? m->read32(r5 + 4 * i) : 0;
      std::memset(gd.results, 0, sizeof gd.results);
      // Zero totals tell start_command that a read has not begun.
      gd.sectors_left = gd.sectors_total = 0;
      gd.status = kGdromBusy;
      gd.request_id = gd.next_request_id++;
      empty_read_started_ = false;
      r0 = gd.request_id;
      break;
    case 1:  // check
      catch_up(c);
      // An id other than the current one gets 0 and changes nothing.
      if (r4 != gd.request_id) break;
      if (r5 != 0)
        for (u32 i = 0; i < 4; ++i) m->write32(r5 + 4 * i, gd.results[i]);
      r0 = static_cast<u32>(gd.status);
      // Done and error are reported once: r0 already holds the status when the slot is freed for
      // the next send.
      if (gd.status == kGdromDone || gd.status == kGdromError) gd.status = kGdromIdle;
      break;
    case 2:  // main loop
      if (gd.status != kGdromBusy) break;
      catch_up(c);
      // The status is tested again because catching up may have finished the read; an empty read
      // has cleared its flag by then and would be started afresh.
      if (gd.status == kGdromBusy) start_command(*m);
      break;
    case 3:  // init
      gd.reset();
      empty_read_started_ = false;
      break;
    case 4:  // drive status
      catch_up(c);
      m->write32(r4, disc ? 1 : 7);
      m->write32(r4 + 4, disc ? disc->type : 0);
      break;
    // Takes back the interrupt that finish_read raises.
    case 5: system.holly_intc.clear(holly::HollyInterrupt::gdrom_dma_end); break;
    case 6:
    case 7:
    case 12:
    case 13:
      count("gdrom.streaming_unsupported");
      r0 = kFail;
      break;
    case 8:  // abort
      if (r4 != gd.request_id) {
        r0 = kFail;
        break;
      }
      // Sectors already delivered stay in guest memory; the transfer just stops and the slot
      // becomes free.
      gd.sectors_left = 0;
      arm(sched::kDisarmed);
      gd.status = kGdromIdle;
      break;
    case 9:  // reset
      gd.status = kGdromIdle;
      // Replacing the id makes a later check or abort with the earlier one fail to match.
      gd.request_id = 0xFFFFFFFFu;
      break;
    case 10:
    case 11: break;
    default:
      count("gdrom.unknown_fn");
      r0 = kFail;
      break;
  }
  c->r[0] = r0;
  if (!trace) return;
  std::fprintf(stderr,
               "gdrom fn %2u r4 %08x r5 %08x -> r0 %08x  [status %d cmd %u remaining %u total %u "
               "req %u]",
               fn, r4, r5, r0, gd.status, gd.command, gd.sectors_left, gd.sectors_total,
               gd.request_id);
  if (fn == 4 && r4 != 0) std::fprintf(stderr, " drv %u type %u", m->read32(r4), m->read32(r4 + 4));
  if (fn == 1 && r5 != 0)
    std::fprintf(stderr, " res %u %u %u %u", m->read32(r5), m->read32(r5 + 4), m->read32(r5 + 8),
                 m->read32(r5 + 12));
  if (fn == 0 && r5 != 0)
    std::fprintf(stderr, " params %08x %08x %08x %08x", m->read32(r5), m->read32(r5 + 4),
                 m->read32(r5 + 8), m->read32(r5 + 12));
  std::fputc('\n', stderr);
}

void Bios::start_command(Memory& m) {
  const u32* p = gd.params;
  switch (gd.command) {
    case 16:
    case 17:
      // A read already under way is left to the transfer steps; so is a read
      // of no sectors, whose first step must not be pushed back by every
      // main-loop call of a title that polls quickly.
      if (gd.sectors_left != 0 || gd.sectors_total != 0 || empty_read_started_) return;
      // The low 24 bits are a frame address: 45150 becomes LBA 45000.
      gd.lba = (p[0] & 0xFFFFFF) - gdrom::kFadOffset;
      gd.sectors_total = gd.sectors_left = p[1];
      gd.target = p[2];
      gd.results[2] = gd.results[3] = 0;
      empty_read_started_ = p[1] == 0;
      // The status stays busy here; transfer_step ends the read.
      arm(read_delay(p[1]));
      return;
    case 19: {
      gdrom::Toc toc;
      // Without a disc the guest still receives all 102 words, each 0xFFFFFFFF.
      if (disc) disc->build_toc(p[0], toc);
      else toc.fill(0xFFFFFFFFu);
      for (u32 i = 0; i < kTocWords; ++i) m.write32(p[1] + 4 * i, toc[i]);
      gd.results[2] = kTocWords * 4;
      break;
    }
    case 20:
    case 21:
    case 22:
    case 23:
    case 27:
    case 32:
    // No audio is played: these are counted and then reported as done.
    case 33: count("gdrom.cdda"); break;
    case 24: gd.sectors_left = 0; break;
    case 30:
      for (u32 i = 0; i < 4; ++i) m.write32(p[0] + 4 * i, gd.mode_words[i]);
      gd.results[2] = 10;
      break;
    case 31:
      for (u32 i = 0; i < 4; ++i) gd.mode_words[i] = p[i];
      gd.results[2] = 10;
      break;
    case 34: {
      const u32 n = p[1] < kSubcodeMaxBytes ? p[1] : kSubcodeMaxBytes;
      for (u32 i = 0; i < n; ++i) m.write8(p[2] + i, 0);
      // The guard keeps a request for 0 or 1 bytes from being overrun by the two header bytes.
      if (n >= 2) {
        m.write8(p[2], 0);
        m.write8(p[2] + 1, 1);
      }
      gd.results[2] = n;
      break;
    }
    case 35: {
      u32 track = 1, fad = gdrom::kFadOffset;
      if (disc && p[0] == 2 && disc->tracks.size() > 2) {
        track = 3;
        fad = disc->tracks[2].start_lba + gdrom::kFadOffset;
      } else if (disc && p[0] == 0) {
        track = static_cast<u32>(disc->tracks.size()) & 0xFF;
        fad = disc->end_lba() + gdrom::kFadOffset;
      }
      // The frame address is stored high byte first. For selector 2 and a third track at LBA
      // 45000, FAD 45150 gives the bytes 1, 0, 3, 0x00, 0xB0, 0x5E.
      const u8 bytes[6] = {1, 0, static_cast<u8>(track), static_cast<u8>(fad >> 16),
                           static_cast<u8>(fad >> 8), static_cast<u8>(fad)};
      for (u32 i = 0; i < 6; ++i) m.write8(p[1] + i, bytes[i]);
      gd.results[2] = 6;
      break;
    }
    case 40:
      for (u32 i = 0; i < 15; ++i) m.write8(p[0] + i, static_cast<u8>(kVersionText[i]));
      m.write8(p[0] + 15, 2);
      break;
    default:
      count("gdrom.unknown_cmd");
      gd.results[0] = 5;
      gd.status = kGdromError;
      // Returning here keeps the error status from being replaced by done below.
      return;
  }
  gd.status = kGdromDone;
}

void Bios::finish_read() {
  gd.status = kGdromDone;
  system.holly_intc.raise(holly::HollyInterrupt::gdrom_dma_end);
}

void Bios::transfer_step() {
  // An event may still fire after the command was dropped by init or reset; it then does nothing.
  if (gd.status != kGdromBusy) return;
  if (gd.sectors_left == 0) {
    // A read of no sectors ends at its first step, so nothing waits on it
    // for ever.
    if (empty_read_started_ && is_read(gd.command) && gd.sectors_total == 0) {
      empty_read_started_ = false;
      gd.results[2] = 0;
      finish_read();
    }
    return;
  }
  const u32 n = gd.sectors_left < kGdromSectorsPerStep ? gd.sectors_left : kGdromSectorsPerStep;
  u8 sector[gdrom::kSectorBytes];
  for (u32 i = 0; i < n; ++i) {
    // A sector that cannot be read leaves its 2048 guest bytes as they were. The position and
    // target still advance, so later sectors land at their proper addresses and the read
    // completes.
    if (disc && disc->read_sector(gd.lba, sector)) write_sector(system.memory, gd.target, sector);
    else count("gdrom.read_miss");
    ++gd.lba;
    gd.target += gdrom::kSectorBytes;
    ++gdrom_sectors_read;
  }
  gd.sectors_left -= n;
  // The guest sees progress in bytes: after the first step of a 12-sector read, 5 * 2048 = 10240.
  gd.results[2] = (gd.sectors_total - gd.sectors_left) * gdrom::kSectorBytes;
  if (gd.sectors_left == 0) finish_read();
  else arm(read_delay(gd.sectors_left));
}

void Bios::write_sector(Memory& m, u32 address, const u8* data) {
  // The direct copy is taken exactly when the memory map's own word stores
  // would go straight to RAM, and only when the sector does not cross the end
  // of the RAM array (there the word stores wrap through the mirror).
  if (&m == static_cast<Memory*>(&system.memory)) {
    mem::DcMemory& dc = system.memory;
    const u32 offset = address & (mem::kMainRamSize - 1);
    // The last offset allowed is 2048 bytes before the end of RAM, where the copy just fits.
    if (dc.fast_path(address) && offset <= mem::kMainRamSize - gdrom::kSectorBytes) {
      std::memcpy(dc.main_ram() + offset, data, gdrom::kSectorBytes);
      return;
    }
  }
  for (u32 i = 0; i < gdrom::kSectorBytes; i += 4) {
    u32 word;
    // Copying through a local word avoids any alignment demand on the host buffer.
    std::memcpy(&word, data + i, 4);
    m.write32(address + i, word);
  }
}

}  // namespace vexil::hle
