// vexil::hle::Bios: the console's BIOS calls answered natively. The title
// reaches the BIOS through a vector table in low RAM; the vectors name six
// native entries registered in the function table as if they were translated
// functions. Boot sets the state the console's boot sequence leaves behind.
// The GD-ROM functions run a small command state machine whose sector reads
// are delivered over guest time by the scheduler event "gdrom-hle".
#pragma once
#include <functional>
#include <map>
#include <string>

#include "sh4/context.h"
#include "sh4/dispatch.h"
#include "sh4/memory.h"
#include "sh4/types.h"

namespace vexil {
class System;
namespace gdrom {
class Disc;
}
}  // namespace vexil

namespace vexil::hle {

// Guest addresses of the native entries and the vectors that name them.
inline constexpr u32 kBiosSysinfoEntry = 0x8C001000;
inline constexpr u32 kBiosFontEntry = 0x8C001002;
inline constexpr u32 kBiosFlashEntry = 0x8C001004;
inline constexpr u32 kBiosGdromEntry = 0x8C001006;
inline constexpr u32 kBiosMiscEntry = 0x8C001008;
inline constexpr u32 kBiosGdrom2Entry = 0x8C00100A;
inline constexpr u32 kBiosSysinfoVector = 0x8C0000B0;
inline constexpr u32 kBiosFontVector = 0x8C0000B4;
inline constexpr u32 kBiosFlashVector = 0x8C0000B8;
inline constexpr u32 kBiosGdromVector = 0x8C0000BC;
inline constexpr u32 kBiosGdrom2Vector = 0x8C0000C0;
inline constexpr u32 kBiosMiscVector = 0x8C0000E0;
// Where sysinfo writes the 24-byte system record.
inline constexpr u32 kSystemRecordAddress = 0x8C000068;
// Where boot copies the boot track's first 16 sectors.
inline constexpr u32 kInitialProgramAddress = 0x8C008000;
inline constexpr u32 kInitialProgramSectors = 16;

// Fixed guest costs of a call, in SH-4 cycles whatever the clock.
inline constexpr u64 kBiosCallCycles = 100;
inline constexpr u64 kGdromCallCycles = 300;
// Delays of the sector transfer, in SH-4 cycles whatever the clock.
inline constexpr u64 kGdromEmptyReadDelay = 1000;
inline constexpr u64 kGdromSectorDelay = 4096;
inline constexpr u64 kGdromLongReadDelay = 1000000;
inline constexpr u32 kGdromSectorsPerStep = 5;

// GD-ROM command status.
inline constexpr s32 kGdromIdle = 0;
inline constexpr s32 kGdromBusy = 1;
inline constexpr s32 kGdromDone = 2;
inline constexpr s32 kGdromError = -1;

// The GD-ROM command state; reset() gives every field its reset value.
struct GdromState {
  s32 status = kGdromIdle;
  u32 command = 0;
  u32 params[4] = {};
  u32 results[4] = {};
  u32 request_id = 0;
  u32 next_request_id = 1;
  u32 lba = 0;
  u32 sectors_left = 0;
  u32 sectors_total = 0;
  u32 target = 0;
  u32 mode_words[4] = {0, 3600, 25, 8};

  void reset() { *this = GdromState{}; }
};

// The six native entries, in guest-address order: sysinfo, font, flash,
// GD-ROM, misc, GD-ROM (second vector).
extern const sh4::FunctionEntry bios_native_entries[6];

class Bios {
 public:
  explicit Bios(System& system);
  ~Bios();
  Bios(const Bios&) = delete;
  Bios& operator=(const Bios&) = delete;

  // The installed instance, or null.
  static Bios* installed();

  // Makes this the installed instance, registers the native entries (once
  // per process), synthesises the flash unless its factory record is intact,
  // writes the vector table and resets the GD-ROM state.
  void install();
  // The power-on state of the console after its boot sequence, at entry.
  // Sets the host floating-point mode from the boot FPSCR.
  void boot(u32 entry);

  // The call bodies; each adds its cost to c->cycles first and leaves its
  // result in r0.
  void sysinfo(sh4::Context* c, Memory* m);
  void font(sh4::Context* c, Memory* m);
  void flashrom(sh4::Context* c, Memory* m);
  void sysmisc(sh4::Context* c, Memory* m);
  // Both GD-ROM vectors: the miscellaneous GD call for r6 = 0xFFFFFFFF, else
  // gdrom().
  void gdrom_vector(sh4::Context* c, Memory* m);
  // GD-ROM function r7 (the cost is already counted).
  void gdrom(sh4::Context* c, Memory* m);
  // Starts the current command (from the main-loop function).
  void start_command(Memory& m);
  // One step of a sector read: the body of the "gdrom-hle" event.
  void transfer_step();
  // Stores 2048 bytes at a guest address as guest word stores would.
  void write_sector(Memory& m, u32 address, const u8* data);

  // Declaration order is construction order.
  std::map<std::string, u64, std::less<>> stats;
  u64 gdrom_sectors_read = 0;
  u8 language = 1;
  u8 region = 1;
  u8 broadcast = 0;
  GdromState gd;
  System& system;
  u8* flash;
  gdrom::Disc* disc = nullptr;
  u32 gdrom_event;

 private:
  void count(const char* key);
  void catch_up(const sh4::Context* c);
  void arm(u64 delay);
  void finish_read();
  // A read of no sectors has been started and its step is due.
  bool empty_read_started_ = false;
};

}  // namespace vexil::hle
