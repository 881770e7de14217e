/*
 * Boots the emulated BIOS and calls its services through the guest-visible vectors, then compares
 * registers, RAM, flash, usage counters and cycle costs with fixed expectations. A test fills the
 * registers through BiosRig, which jumps through a vector word in low RAM and returns r0; disc
 * reads are sent as a request, started by a main-loop call and fetched by a check. Boot and
 * install tests look at the state left behind, while the table of calls tries one selector at a
 * time on a fresh machine. Further tests cover calls with no BIOS installed and calls made by
 * interpreted guest code.
 */
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cfenv>
#include <span>
#include <stdexcept>
#include <string>

#include "bios_rig.h"
#include "gdrom/disc_fixtures.h"
#include "hle/flash.h"
#include "sh4/interpreter.h"
#include "sh4/routines.h"
#include "bios_call.h"

namespace vexil::test {
namespace {

using hle::Bios;

// Every word of the vector table, as the guest reads it.
void expect_vectors(Memory& m) {
  const std::pair<u32, u32> vectors[] = {
      {0x8C0000B0, 0x8C001000}, {0x8C0000B4, 0x8C001002}, {0x8C0000B8, 0x8C001004},
      {0x8C0000BC, 0x8C001006}, {0x8C0000C0, 0x8C00100A}, {0x8C0000E0, 0x8C001008}};
  for (auto [vector, entry] : vectors) EXPECT_EQ(m.read32(vector), entry) << std::hex << vector;
}

// Tells which offsets below 0x8000 boot writes with something other than the 0xFF fill: five
// vector words, the separate one at 0xE0 and the 24-byte system record. Ends are exclusive, so
// 0xC4 and 0x80 must still read 0xFF.
bool in_vector_or_record(u32 offset) {
  return (offset >= 0xB0 && offset < 0xC4) || (offset >= 0xE0 && offset < 0xE4) ||
         (offset >= 0x68 && offset < 0x68 + 24);
}

TEST(BiosBoot, GdiImage) {
  VEXIL_REQUIRE_TOOL(VEXIL_XORRISO, "xorriso");
  TempDir dir;
  std::vector<u8> iso;
  ASSERT_TRUE(make_iso(VEXIL_XORRISO, dir.path(), 45000, boot_program_bytes(5000), iso));
  write_file(dir / "track01.bin", patterned_track(0, 300, 2352));
  write_file(dir / "track02.raw", audio_track(302));
  write_file(dir / "track03.bin", raw_from_iso(iso, 45000));
  write_text(dir / "disc.gdi",
             "3\n1 0 4 2352 track01.bin 0\n2 450 0 2352 track02.raw 0\n"
             "3 45000 4 2352 track03.bin 0\n");
  std::string error;
  auto disc = gdrom::Disc::open(dir / "disc.gdi", error);
  ASSERT_TRUE(disc) << error;

  BiosRig rig;
  rig.bios.disc = disc.get();
  // Values that boot must wipe, so that the zeros expected below cannot come from a freshly built
  // context.
  rig.c.cycles = 12345;
  rig.c.r[9] = 77;
  rig.c.fr[3] = 1;
  rig.bios.boot(0x8C010000);

  const sh4::Context& c = rig.c;
  // T appears twice, as c.t and as bit 0 of the status word: 0x400000F1 is privileged mode,
  // interrupt mask 15 and T set. A failure prints the index in this list.
  const std::pair<u32, u32> regs[] = {
      {c.r[0], 0xAC0005D8}, {c.r[1], 9},          {c.r[2], 0xAC00940C}, {c.r[3], 0},
      {c.r[4], 0xAC008300}, {c.r[5], 0xF4000000}, {c.r[6], 0xF4002000}, {c.r[7], 112},
      {c.r[8], 0},          {c.r[9], 0},          {c.r[14], 0},         {c.r[15], 0x8C00F400},
      {c.gbr, 0x8C000000},  {c.vbr, 0x8C000000},  {c.dbr, 0x8C000010},  {c.ssr, 0x40000001},
      {c.spc, 0x8C000776},  {c.sgr, 0x8D000000},  {c.pr, 0xAC00043C},   {c.pc, 0x8C010000},
      {c.mach, 0},          {c.macl, 0},          {c.fpul, 0},          {c.t, 1},
      {sh4::sh4_read_sr(&c), 0x400000F1},         {c.fpscr, 0x00040001}};
  for (size_t i = 0; i < std::size(regs); ++i) EXPECT_EQ(regs[i].first, regs[i].second) << i;
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(c.r_bank[i], 0u);
  for (u32 i = 0; i < 16; ++i) EXPECT_EQ(c.fr[i] | c.xf[i], 0u);
  EXPECT_EQ(c.cycles, 0u);
  EXPECT_EQ(c.next_poll, 0u);
  // DN = 1 and RM = 1: round toward zero, denormals flushed.
  EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
  // 0xE040 picks out flush-to-zero (0x8000), both rounding bits (0x6000, toward zero when set) and
  // denormals-are-zero (0x0040) in MXCSR.
  EXPECT_EQ(_mm_getcsr() & 0xE040u, 0xE040u);

  expect_vectors(rig.m);
  const u8* ram = rig.sys.memory.main_ram();
  for (u32 o = 0; o < 0x8000; ++o) {
    if (!in_vector_or_record(o)) {
      ASSERT_EQ(ram[o], 0xFF) << std::hex << o;
    }
  }
  // The system record: the console identifier, then the factory record's start.
  const u8* flash = rig.sys.memory.flash();
  for (u32 i = 0; i < 24; ++i) {
    // Bytes 0 to 7 come from flash 0x1A056, bytes 8 to 12 from 0x1A000 to 0x1A004, and bytes 13 to
    // 23 are zero.
    const u8 want = i < 8 ? flash[0x1A056 + i] : i < 13 ? flash[0x1A000 + i - 8] : 0;
    EXPECT_EQ(ram[0x68 + i], want) << i;
  }
  // The boot track's first 32 KB is the ISO's system area.
  EXPECT_EQ(std::memcmp(ram + 0x8000, iso.data(), 0x8000), 0);
  for (u32 i = 0; i < 0x8000; i += 997) EXPECT_EQ(ram[0x8000 + i], static_cast<u8>(i * 3));
  EXPECT_EQ(rig.bios.stats, (std::map<std::string, u64, std::less<>>{{"sysinfo", 1}}));

  // A GD-ROM read of FAD 45000 + 150 + 16 finds the primary volume descriptor.
  rig.put_words(0x8C00E000, {45000 + 150 + 16, 1, 0x8C020000, 0});
  EXPECT_EQ(rig.gd(0, 16, 0x8C00E000), 1u);
  rig.gd(2);
  // Moves the guest clock to the due time; the check that follows lets the scheduler catch up,
  // which performs the read.
  rig.c.cycles = rig.deadline();
  EXPECT_EQ(rig.gd(1, 1, 0), 2u);
  // The literal is split because C and D are hex digits and would otherwise be taken into the \x01
  // escape.
  EXPECT_EQ(std::memcmp(ram + 0x20000, "\x01" "CD001", 6), 0);
  EXPECT_EQ(std::memcmp(ram + 0x20000, iso.data() + 16 * 2048, 2048), 0);

  // Table of contents of the high-density area, written word by word.
  gdrom::Toc toc;
  disc->build_toc(1, toc);
  rig.put_words(0x8C00E000, {1, 0x8C030000, 0, 0});
  // The first request was fetched above, so this one is accepted. It completes inside the
  // main-loop call, with no clock advance before the check.
  const u32 id = rig.gd(0, 19, 0x8C00E000);
  rig.gd(2);
  EXPECT_EQ(rig.gd(1, id, 0), 2u);
  for (u32 i = 0; i < 102; ++i) EXPECT_EQ(rig.m.read32(0x8C030000 + 4 * i), toc[i]) << i;
}

TEST(BiosBoot, WithoutDiscLeavesProgramAreaFilled) {
  BiosRig rig;
  // Stores at each word its own offset, up to and including the word at 0x10000, which is the
  // first one boot must leave alone.
  for (u32 o = 0; o <= 0x10000; o += 4) rig.m.write32(0x8C000000 + o, o);
  rig.bios.boot(0x8C010000);
  const u8* ram = rig.sys.memory.main_ram();
  for (u32 o = 0x8000; o < 0x10000; ++o) ASSERT_EQ(ram[o], 0xFF) << std::hex << o;
  // Outside the first 64 KB nothing is touched.
  EXPECT_EQ(rig.m.read32(0x8C010000), 0x10000u);
  expect_vectors(rig.m);
  EXPECT_EQ(rig.stat("sysinfo"), 1u);
}

TEST(BiosInstall, FlashKeptWhenIntactElseSynthesised) {
  BiosRig rig;
  const std::span<u8> flash(rig.sys.memory.flash(), hle::kFlashImageSize);

  // Zeroed storage (no flash file) is synthesised from the BIOS's digits.
  std::fill(flash.begin(), flash.end(), 0);
  rig.bios.language = 2;
  rig.bios.region = 1;
  rig.bios.install();
  std::vector<u8> want(hle::kFlashImageSize);
  hle::flash_synthesise(want, 2, 1, 0);
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), want.begin()));

  // An intact image is left byte for byte, whatever the BIOS's digits are.
  std::vector<u8> image(hle::kFlashImageSize);
  // Different digits from the BIOS's 2 and 1, plus a byte changed by hand, so a flash synthesised
  // again by install would not match.
  hle::flash_synthesise(image, 4, 3, 1);
  image[0x1234] = 0x5A;
  std::copy(image.begin(), image.end(), flash.begin());
  rig.bios.install();
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), image.begin()));
}

// One call: the registers it is made with, then the r0, counters and cycle cost expected from it.
struct CallCase {
  const char* name;
  u32 vector;
  u32 r1, r4, r5, r6, r7;
  u32 r0;
  const char* key;
  const char* extra_key;  // a second key counted, or null
  u64 cycles;
};

TEST(BiosCalls, EverySelectorThroughItsVector) {
  // The selector's register depends on the vector: r7 for system information and flash, r1 for the
  // font, r4 for the miscellaneous call. On the two GD-ROM vectors r7 selects too, but 0xFFFFFFFF
  // in r6 switches to a separate set of functions, counted under "misc" rather than "gdrom".
  const CallCase cases[] = {
      {"sysinfo 0", 0x8C0000B0, 0, 0, 0, 0, 0, 0, "sysinfo", nullptr, 100},
      {"sysinfo 1", 0x8C0000B0, 0, 0, 0, 0, 1, 0xFFFFFFFF, "sysinfo", "sysinfo.unknown", 100},
      {"sysinfo 2 r4=9", 0x8C0000B0, 0, 9, 0, 0, 2, 704, "sysinfo", nullptr, 100},
      {"sysinfo 2 r4=10", 0x8C0000B0, 0, 10, 0, 0, 2, 0xFFFFFFFF, "sysinfo", nullptr, 100},
      {"sysinfo 3", 0x8C0000B0, 0, 0, 0, 0, 3, 0x8C000068, "sysinfo", nullptr, 100},
      {"sysinfo 7", 0x8C0000B0, 0, 0, 0, 0, 7, 0xFFFFFFFF, "sysinfo", "sysinfo.unknown", 100},
      {"font 0", 0x8C0000B4, 0, 0, 0, 0, 0, 0xA0100020, "font", nullptr, 100},
      {"font 1", 0x8C0000B4, 1, 0, 0, 0, 0, 0, "font", nullptr, 100},
      {"font 2", 0x8C0000B4, 2, 0, 0, 0, 0, 0, "font", nullptr, 100},
      {"font 3", 0x8C0000B4, 3, 0, 0, 0, 0, 0xFFFFFFFF, "font", nullptr, 100},
      {"flash info 4", 0x8C0000B8, 0, 4, 0x8C020000, 0, 0, 0, "flashrom", nullptr, 100},
      {"flash info 5", 0x8C0000B8, 0, 5, 0x8C020000, 0, 0, 0xFFFFFFFF, "flashrom", nullptr, 100},
      {"flash read", 0x8C0000B8, 0, 0x1A000, 0x8C020000, 16, 1, 0, "flashrom", nullptr, 100},
      {"flash write", 0x8C0000B8, 0, 0x1C000, 0x8C020000, 3, 2, 3, "flashrom", nullptr, 100},
      {"flash erase 0x1C123", 0x8C0000B8, 0, 0x1C123, 0, 0, 3, 0, "flashrom", nullptr, 100},
      {"flash erase 0x20000", 0x8C0000B8, 0, 0x20000, 0, 0, 3, 0xFFFFFFFF, "flashrom", nullptr, 100},
      {"flash 4", 0x8C0000B8, 0, 0, 0, 0, 4, 0xFFFFFFFF, "flashrom", "flashrom.unknown", 100},
      {"misc 0", 0x8C0000E0, 0, 0, 0, 0, 0, 0xC0BEBC, "sysmisc", nullptr, 100},
      {"misc 1", 0x8C0000E0, 0, 1, 0, 0, 0, 0, "sysmisc", nullptr, 100},
      {"misc 2 no disc", 0x8C0000E0, 0, 2, 0, 0, 0, 0xFFFFFFFF, "sysmisc", nullptr, 100},
      {"gd misc 0", 0x8C0000BC, 0, 0, 0, 0xFFFFFFFF, 0, 0, "misc", nullptr, 300},
      {"gd misc 1", 0x8C0000C0, 0, 0, 0, 0xFFFFFFFF, 1, 0, "misc", nullptr, 300},
      {"gd misc 2", 0x8C0000BC, 0, 0, 0, 0xFFFFFFFF, 2, 0xFFFFFFFF, "misc", nullptr, 300},
      {"gd fn 10", 0x8C0000BC, 0, 0, 0, 0, 10, 0, "gdrom", nullptr, 300},
      {"gd fn 14", 0x8C0000C0, 0, 0, 0, 0, 14, 0xFFFFFFFF, "gdrom", "gdrom.unknown_fn", 300},
  };
  for (const CallCase& k : cases) {
    SCOPED_TRACE(k.name);
    // A new machine per case, since flash and counters changed by one call would show up in the
    // next.
    BiosRig rig;
    // Flash bytes 0xFF 0xFF 0xF0 under source bytes 0x0F 0xF0 0xFF.
    u8* flash = rig.sys.memory.flash();
    flash[0x1C000] = 0xFF;
    flash[0x1C001] = 0xFF;
    flash[0x1C002] = 0xF0;
    // Little-endian, so the first bytes are 0F F0 FF AA. The 0xAA filling reaches byte 19, past
    // the 16 bytes of the flash read, to show where that read stops.
    rig.put_words(0x8C020000, {0xAAFFF00F, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA});
    const std::vector<u8> flash_before(flash, flash + hle::kFlashImageSize);
    rig.bios.stats.clear();
    rig.c.cycles = 1000;
    rig.c.r[1] = k.r1;
    rig.c.r[4] = k.r4;
    rig.c.r[5] = k.r5;
    rig.c.r[6] = k.r6;
    rig.c.r[7] = k.r7;
    EXPECT_EQ(rig.call_vector(k.vector), k.r0);
    EXPECT_EQ(rig.c.cycles, 1000 + k.cycles);
    std::map<std::string, u64, std::less<>> want{{k.key, 1}};
    if (k.extra_key) want[k.extra_key] = 1;
    EXPECT_EQ(rig.bios.stats, want);

    const std::string name = k.name;
    const u32 out0 = rig.m.read32(0x8C020000), out1 = rig.m.read32(0x8C020004);
    if (name == "flash info 4") {
      EXPECT_EQ(out0, 0u);
      EXPECT_EQ(out1, 0x10000u);
    } else if (name == "flash info 5") {
      EXPECT_EQ(out0, 0xAAFFF00Fu);
    } else if (name == "flash read") {
      for (u32 i = 0; i < 16; ++i) EXPECT_EQ(rig.m.read8(0x8C020000 + i), flash[0x1A000 + i]);
      EXPECT_EQ(rig.m.read8(0x8C020010), 0xAA);
    } else if (name == "flash write") {
      // Programming can clear bits but not set them: 0xFF & 0x0F = 0x0F, 0xFF & 0xF0 = 0xF0, and
      // 0xF0 & 0xFF stays 0xF0.
      EXPECT_EQ(flash[0x1C000], 0x0F);
      EXPECT_EQ(flash[0x1C001], 0xF0);
      EXPECT_EQ(flash[0x1C002], 0xF0);
      EXPECT_EQ(flash[0x1C003], flash_before[0x1C003]);
    } else if (name == "flash erase 0x1C123") {
      // An address inside a block erases that whole block: 0x1C123 sets 0x1C000 to 0x1FFFF to
      // 0xFF.
      for (u32 o = 0; o < hle::kFlashImageSize; ++o)
        ASSERT_EQ(flash[o], o >= 0x1C000 && o < 0x20000 ? 0xFF : flash_before[o]) << o;
    } else if (name.rfind("flash", 0) == 0) {
      // Catches the remaining flash cases by prefix, the refused erase and the unknown selector,
      // so it has to come after the named ones.
      EXPECT_TRUE(std::equal(flash_before.begin(), flash_before.end(), flash));
    } else if (name == "sysinfo 0") {
      for (u32 i = 0; i < 8; ++i) EXPECT_EQ(rig.m.read8(0x8C000068 + i), flash[0x1A056 + i]);
    }
  }
}

TEST(BiosCalls, FlashReadAndWriteWrapAtTheEndOfFlash) {
  BiosRig rig;
  u8* flash = rig.sys.memory.flash();
  flash[0x1FFFF] = 0x12;
  flash[0] = 0x34;
  // Two bytes from the last flash address: the first is at 0x1FFFF, the second comes from offset
  // 0.
  rig.c.r[4] = 0x1FFFF;
  rig.c.r[5] = 0x8C020000;
  rig.c.r[6] = 2;
  rig.c.r[7] = 1;
  EXPECT_EQ(rig.call_vector(hle::kBiosFlashVector), 0u);
  EXPECT_EQ(rig.m.read8(0x8C020000), 0x12);
  EXPECT_EQ(rig.m.read8(0x8C020001), 0x34);
}

TEST(BiosCalls, MiscReportsTheDisc) {
  BiosRig rig;
  auto disc = StampDisc::cd();
  rig.bios.disc = disc.get();
  rig.c.r[4] = 2;
  EXPECT_EQ(rig.call_vector(hle::kBiosMiscVector), 0u);
}

TEST(BiosCalls, EntryWithoutInstalledBiosIsAGuestFault) {
  {
    BiosRig rig;  // registers the entries if no earlier test has
  }
  // Destroying the rig clears the installed BIOS, yet its entry points stay registered, which lets
  // the calls below reach them and fault.
  ASSERT_EQ(Bios::installed(), nullptr);
  sh4::ScopedDefaultFpEnv fp_env;
  sh4::Context c{};
  auto sys = std::make_unique<System>();
  for (u32 entry : {0x8C001000u, 0x8C001006u, 0x8C00100Au}) {
    try {
      sh4::call_indirect(&c, &sys->memory, entry);
      ADD_FAILURE() << "no fault";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "BIOS call with no BIOS services installed");
    }
  }
}

TEST(BiosCalls, GuestCodeCallsAVector) {
  BiosRig rig;
  for (size_t i = 0; i < sh4asm::bios_call_size; ++i)
    rig.m.write8(sh4asm::bios_call_address + static_cast<u32>(i), sh4asm::bios_call[i]);
  const u32 return_to = 0x8C0FFF00;
  rig.c.pc = sh4asm::bios_call_sym::start;
  rig.c.pr = return_to;
  rig.c.r[15] = 0x8C0FF000;
  rig.c.cycles = 0;
  rig.c.next_poll = sh4::kNoPoll;
  sh4::InterpreterLimits limits;
  limits.enter_translated = true;
  ASSERT_EQ(sh4::interpret(rig.c, rig.m, return_to, limits, nullptr),
            sh4::InterpreterResult::Returned);
  EXPECT_EQ(rig.c.pc, return_to);
  // System information 3, then the drive status through the second GD-ROM vector.
  EXPECT_EQ(rig.m.read32(0x8C0F0000), 0x8C000068u);
  EXPECT_EQ(rig.m.read32(0x8C0F0004), 0u);
  // Status 7 and type 0 are what the drive reports with no disc.
  EXPECT_EQ(rig.m.read32(0x8C0F0010), 7u);
  EXPECT_EQ(rig.m.read32(0x8C0F0014), 0u);
  EXPECT_EQ(rig.stat("sysinfo"), 1u);
  EXPECT_EQ(rig.stat("gdrom"), 1u);
  // The two BIOS calls alone cost 100 + 300 cycles; the guest's own instructions may add to that.
  EXPECT_GE(rig.c.cycles, 400u);
}

}  // namespace
}  // namespace vexil::test
