// The bundled test title as built: its disc images open with our readers and
// agree, its boot program matches its configuration, and its first steps run
// in the interpreter, entered through the translated start-up stub, up to
// its first BIOS call, with the expected serial lines.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "config/sha1.h"
#include "gdrom/boot_program.h"
#include "gdrom/disc.h"
#include "mem/dc_memory.h"
#include "mem/register_blocks.h"
#include "sh4/dispatch.h"
#include "sh4/fpmode.h"
#include "sh4/interpreter.h"
#include "support/process.h"

namespace vexil {
namespace {

namespace fs = std::filesystem;

const fs::path kDir = VEXIL_TESTTITLE_DIR;
constexpr u32 kEntry = 0x8C010000;
constexpr u32 kDataLba = 45000;

std::vector<u8> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

u32 le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | u32{p[3]} << 24; }

GameConfig load_config() {
  GameConfig config;
  std::string error;
  EXPECT_TRUE(load_game_config(kDir / "testtitle.toml", config, error)) << error;
  return config;
}

std::vector<std::string> images() {
  std::vector<std::string> names = {"testtitle.gdi", "testtitle.cdi"};
  if (VEXIL_TESTTITLE_HAS_CHD) names.push_back("testtitle.chd");
  return names;
}

// Every image: the boot track is the ISO9660 track at 45000, its first
// sector is the initial-program block, and DATA.BIN reads back whole and
// carries its own CRC-32, as the title checks it.
// The disc tool makes each output anew beside the old one and puts it in
// its place, which must work when the old one exists (a rebuild), also on
// Windows, where a plain rename onto an existing file fails.
TEST(TestTitleDiscTool, RemakesAnOutputThatExists) {
  const fs::path dir = fs::temp_directory_path() / "vexil_disctool_remake";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string out = (dir / "DATA.BIN").string();
  for (const char* size : {"4096", "8192"}) {
    const testkit::ProcessResult r =
        testkit::run_process(VEXIL_DISCTOOL, {"data", out, size}, dir / "stdout", dir / "stderr");
    EXPECT_EQ(r.code, 0) << size << ": " << r.err;
    EXPECT_EQ(fs::file_size(out), std::stoul(size));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);  // no temporary left
  fs::remove_all(dir);
}

TEST(TestTitleDisc, EveryImageHoldsTheSameTrack) {
  const auto ip = read_file(kDir / "ip.bin");
  const auto data = read_file(kDir / "DATA.BIN");
  ASSERT_EQ(ip.size(), 32768u);
  ASSERT_GT(data.size(), 4u);
  for (const auto& name : images()) {
    SCOPED_TRACE(name);
    std::string error;
    auto disc = gdrom::Disc::open(kDir / name, error);
    ASSERT_TRUE(disc) << error;
    auto boot = disc->boot_track();
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->start_lba, kDataLba);
    EXPECT_TRUE(boot->is_data);

    u8 sector[2048];
    ASSERT_TRUE(disc->read_sector(kDataLba, sector));
    EXPECT_EQ(0, std::memcmp(sector, ip.data(), 2048));
    ASSERT_TRUE(disc->read_sector(kDataLba + 16, sector));
    ASSERT_EQ(0, std::memcmp(sector, "\1CD001", 6));

    // Find DATA.BIN the way the title does: absolute addresses throughout.
    const u32 root = le32(sector + 156 + 2);
    ASSERT_TRUE(disc->read_sector(root, sector));
    u32 lba = 0, size = 0;
    for (u32 p = 0; p < 2048 && sector[p] != 0; p += sector[p]) {
      if (std::string(reinterpret_cast<char*>(sector + p + 33), sector[p + 32]) == "DATA.BIN;1") {
        lba = le32(sector + p + 2);
        size = le32(sector + p + 10);
      }
    }
    ASSERT_EQ(size, data.size());
    std::vector<u8> got(size_t{(size + 2047) / 2048} * 2048);
    for (u32 i = 0; i * 2048 < size; ++i) ASSERT_TRUE(disc->read_sector(lba + i, &got[i * 2048]));
    got.resize(size);
    EXPECT_EQ(got, data);
  }
}

TEST(TestTitleDisc, GdiIsAGdRomWithTheUsualThreeTracks) {
  std::string error;
  auto disc = gdrom::Disc::open(kDir / "testtitle.gdi", error);
  ASSERT_TRUE(disc) << error;
  EXPECT_EQ(disc->type, 0x80u);
  ASSERT_EQ(disc->tracks.size(), 3u);
  EXPECT_TRUE(disc->tracks[0].is_data);
  EXPECT_FALSE(disc->tracks[1].is_data);
  EXPECT_EQ(disc->tracks[2].start_lba, kDataLba);
}

// The configuration the build wrote names the boot program by its digest;
// the loader accepts the file beside it and, without it, the disc's copy.
TEST(TestTitleConfig, BootProgramMatchesItsDigestFromFileAndDisc) {
  GameConfig config = load_config();
  EXPECT_EQ(config.id, "testtitle");
  EXPECT_EQ(config.entry, kEntry);
  EXPECT_EQ(config.load_address, kEntry);
  ASSERT_EQ(config.sha1_1st_read.size(), 40u);
  ASSERT_TRUE(config.disc_image);

  const auto file = read_file(kDir / "1ST_READ.BIN");
  EXPECT_EQ(sha1_hex(file.data(), file.size()), config.sha1_1st_read);
  EXPECT_EQ(config.boot_size, file.size());

  std::string error;
  auto disc = gdrom::Disc::open(*config.disc_image, error);
  ASSERT_TRUE(disc) << error;
  std::vector<u8> program;
  bool from_disc = true;
  ASSERT_TRUE(gdrom::load_boot_program(config, disc.get(), program, from_disc, error)) << error;
  EXPECT_FALSE(from_disc);
  EXPECT_EQ(program, file);

  config.binary_path = kDir / "no-such-1ST_READ.BIN";
  program.clear();
  ASSERT_TRUE(gdrom::load_boot_program(config, disc.get(), program, from_disc, error)) << error;
  EXPECT_TRUE(from_disc);
  EXPECT_EQ(program, file);
}

// ---- The first steps, interpreted ----

// Reached when the title makes its first BIOS call.
struct BiosReached {
  u32 vector_target;
  u32 r7;
};

void bios_stand_in(sh4::Context* c, Memory*) { throw BiosReached{c->pc, c->r[7]}; }

const sh4::FunctionEntry kBiosStandIn[] = {
    {0x8C001000, bios_stand_in, nullptr, 0, 0, nullptr},
};

// The machine's untranslated-call path, reduced to what the stub needs: the
// target runs in the interpreter until it returns to PR. No interrupts.
class InterpretingHooks final : public sh4::Hooks {
 public:
  void poll(sh4::Context* c, Memory*) override { c->next_poll = ~u64{0}; }
  void trapa(sh4::Context*, Memory*, u32) override { FAIL() << "unexpected TRAPA"; }
  void rte(sh4::Context*, Memory*) override { FAIL() << "unexpected RTE"; }
  void call_untranslated(sh4::Context* c, Memory* m, u32 target) override {
    untranslated.push_back(target);
    c->pc = target;
    sh4::InterpreterLimits limits;
    limits.enter_translated = true;
    limits.native_lo = 0x8C001000;
    limits.native_hi = 0x8C00100C;
    limits.max_steps = 20'000'000;
    sh4::InterpreterStats stats;
    result = sh4::interpret(*c, *m, c->pr, limits, &stats);
    steps = stats.steps;
  }
  void resume_untranslated(sh4::Context*, Memory*, u32 pc) override {
    FAIL() << "unexpected resumption at " << pc;
  }
  bool in_exception() override { return false; }

  std::vector<u32> untranslated;
  sh4::InterpreterResult result{};
  u64 steps = 0;
};

TEST(TestTitleRun, FirstStepsPrintTheirLinesBeforeTheFirstBiosCall) {
  const auto program = read_file(kDir / "1ST_READ.BIN");
  ASSERT_FALSE(program.empty());
  sh4::register_translated_functions(kBiosStandIn, 1);

  auto memory = std::make_unique<mem::DcMemory>();
  mem::SerialCapture serial;
  memory->map_p4_region(0xFFE80000, 0xFFE80028, &serial);
  std::memcpy(memory->main_ram() + 0x10000, program.data(), program.size());
  // The BIOS vectors all lead to the stand-in, as the native BIOS installs.
  for (u32 v : {0xB0u, 0xB4u, 0xB8u, 0xBCu, 0xC0u, 0xE0u})
    memory->write32(0x8C000000 + v, 0x8C001000);

  InterpretingHooks hooks;
  sh4::Hooks* previous = sh4::current_hooks();
  sh4::set_current_hooks(&hooks);
  // The guest sets its own floating-point mode; the host gets its own back.
  struct Restore {
    sh4::Hooks* h;
    ~Restore() {
      sh4::set_current_hooks(h);
      sh4::set_host_fp_mode(0);
    }
  } restore{previous};

  sh4::Context c{};
  c.r[15] = 0x8C00F400;
  c.pr = 0xAC00043C;
  c.pc = kEntry;
  c.next_poll = ~u64{0};
  sh4::EntryFn entry = sh4::lookup_translated(kEntry, nullptr);
  ASSERT_NE(entry, nullptr) << "the start-up stub's translation is not registered";

  bool reached = false;
  try {
    entry(&c, memory.get());
  } catch (const BiosReached& b) {
    reached = true;
    EXPECT_EQ(b.vector_target, 0x8C001000u);
    EXPECT_EQ(b.r7, 0u) << "the first call is the system-information set-up";
  }
  ASSERT_TRUE(reached) << "stopped without a BIOS call; serial:\n" << serial.text;
  ASSERT_EQ(hooks.untranslated.size(), 1u);

  // The stub moved to the title's own stack and called the C start-up.
  EXPECT_EQ(c.r[15] & 0xFF000000u, 0x8C000000u);
  EXPECT_EQ(memory->read32(0x8CFFFFFC), 0x8C00F400u) << "boot stack kept for the way back";
  EXPECT_EQ(memory->read32(0x8CFFFFF8), 0xAC00043Cu) << "return address kept";

  const std::string expected =
      "vexil test title 1.0\n"
      "boot: stack and bss ready\n"
      "cpu: sum 1..100 = 5050, 1.5*1.5+0.25 = 2500/1000, 1000000/7 = 142857\n";
  EXPECT_EQ(serial.text, expected);
  EXPECT_GT(c.cycles, 0u);
}

}  // namespace
}  // namespace vexil
