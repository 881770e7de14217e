// The boot-program loader: from its file or from the disc, its SHA-1 check,
// and the whole path through real GDI, CDI and CHD images of an ISO9660
// track made by xorriso, checked against sha1sum.
#include "gdrom/boot_program.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>

#include "config/sha1.h"
#include "disc_fixtures.h"

namespace {

using namespace vexil;
using namespace vexil::gdrom;
using namespace vexil::test;

// A disc of 2048-byte sectors stamped with their LBA that counts its reads.
class CountingDisc : public Disc {
 public:
  // The single data track stores bare 2048-byte user data, so a raw read returns the same bytes as
  // a cooked one. With start 100 and count 10 it covers LBA 100 to 109.
  CountingDisc(u32 start, u32 count) { tracks.push_back(Track{1, start, count, 2048, true, false}); }
  bool read_raw_sector(u32 lba, u8* buffer) override {
    // Counted before the range check, so refused reads show up in the total too.
    ++reads;
    if (!track_of(lba)) return false;
    auto d = user_data(lba);
    std::copy(d.begin(), d.end(), buffer);
    return true;
  }
  int reads = 0;
};

// Expected program contents: whole sectors are appended until size is covered, then the tail is
// cut. For LBA 100 and 5000 bytes, three sectors give 6144 bytes, trimmed to 5000. A size of 0
// returns an empty vector.
std::vector<u8> disc_bytes(u32 lba, size_t size) {
  std::vector<u8> out;
  for (u32 l = lba; out.size() < size; ++l) {
    auto d = user_data(l);
    out.insert(out.end(), d.begin(), d.end());
  }
  out.resize(size);
  return out;
}

// Baseline that loads successfully from a CountingDisc(100, 10): 5000 bytes from LBA 100 need
// sectors 100 to 102. Tests change single fields from here, so altering these numbers shifts the
// LBAs and sizes they expect.
GameConfig disc_config(const fs::path& folder) {
  GameConfig c;
  c.binary_path = folder / "1ST_READ.BIN";  // missing unless a test writes it
  c.disc_image = folder / "disc.gdi";
  c.load_address = 0x8C010000;
  c.boot_lba = 100;
  c.boot_size = 5000;
  return c;
}

TEST(BootProgram, ReadsBootSizeBytesFromTheDisc) {
  TempDir dir;
  CountingDisc disc(100, 10);
  GameConfig c = disc_config(dir.path());
  std::vector<u8> program;
  bool from_disc = false;
  std::string error;
  ASSERT_TRUE(load_boot_program(c, &disc, program, from_disc, error)) << error;
  EXPECT_TRUE(from_disc);
  // 5000 bytes round up to three sectors, the last supplying only 904 bytes; a fourth read would
  // mean the loader runs past the program.
  EXPECT_EQ(disc.reads, 3);
  EXPECT_EQ(program, disc_bytes(100, 5000));
}

TEST(BootProgram, FileWinsOverTheDisc) {
  TempDir dir;
  CountingDisc disc(100, 10);
  GameConfig c = disc_config(dir.path());
  // 3001 differs from the configured boot_size of 5000, so the result shows that the file's own
  // length decides.
  const auto bytes = boot_program_bytes(3001);
  write_file(c.binary_path, bytes);
  std::vector<u8> program;
  // Starts as the opposite of the expected value, so the check below fails if the loader leaves it
  // unset.
  bool from_disc = true;
  std::string error;
  ASSERT_TRUE(load_boot_program(c, &disc, program, from_disc, error)) << error;
  EXPECT_FALSE(from_disc);
  EXPECT_EQ(disc.reads, 0);
  EXPECT_EQ(program, bytes);
}

// Each case changes the working baseline and compares the whole error text. For the sector past
// the track, boot_lba 108 needs LBA 108 to 110 while the disc ends at 109, so the message names
// 110, the first sector that fails.
TEST(BootProgram, Failures) {
  TempDir dir;
  const std::string bin = (dir / "1ST_READ.BIN").string();
  struct Case {
    const char* name;
    std::function<void(GameConfig&)> change;
    bool with_disc;
    std::string error;
  };
  const Case cases[] = {
      {"directory at binary.path",
       [&](GameConfig& c) {
         // A path that exists but is no readable file must be reported, not replaced by the disc,
         // even though a disc with a valid boot range is supplied.
         c.binary_path = dir / "folder";
         fs::create_directories(c.binary_path);
       },
       true, "cannot read " + (dir / "folder").string()},
      {"no disc", [](GameConfig&) {}, false,
       "no boot program: " + bin + " is missing and [disc] has no boot_lba/boot_size"},
      {"no boot range", [](GameConfig& c) { c.boot_lba = c.boot_size = 0; }, true,
       "no boot program: " + bin + " is missing and [disc] has no boot_lba/boot_size"},
      {"no disc image named", [](GameConfig& c) { c.disc_image.reset(); }, false,
       "no boot program: " + bin + " is missing and the config names no disc image"},
      {"sector past the track", [](GameConfig& c) { c.boot_lba = 108; }, true,
       "cannot read the boot program from the disc at LBA 110"},
      {"sector past the LBA range",
       [](GameConfig& c) {
         // 4096 bytes need two sectors, and the second LBA would wrap to 0 in 32 bits. The error
         // must name the first one, which already lies outside the track.
         c.boot_lba = 0xFFFFFFFF;
         c.boot_size = 4096;
       },
       true, "cannot read the boot program from the disc at LBA 4294967295"},
      {"boot_size beyond main RAM", [](GameConfig& c) { c.boot_size = 0xFFFFFFFF; }, true,
       "boot program of 4294967295 bytes does not fit into main RAM at 0x8C010000"},
      {"boot_size one byte beyond main RAM",
       [](GameConfig& c) {
         // Main RAM ends at 0x8D000000, so 4096 bytes fit exactly from 0x8CFFF000 and 4097 are one
         // too many.
         c.load_address = 0x8CFFF000;
         c.boot_size = 4097;
       },
       true, "boot program of 4097 bytes does not fit into main RAM at 0x8CFFF000"},
      {"file beyond main RAM",
       [&](GameConfig& c) {
         // The same RAM location as 0x8CFFF000, seen through another SH-4 address region. The
         // limit applies here too, and the message shows the address as configured.
         c.load_address = 0x0CFFF000;
         write_file(c.binary_path, std::vector<u8>(4097, 1));
       },
       true, "boot program " + bin + " does not fit into main RAM at 0x0CFFF000"},
      {"digest differs",
       [](GameConfig& c) { c.sha1_1st_read = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"; }, true,
       "boot program sha1 " + sha1_hex(disc_bytes(100, 5000).data(), 5000) +
           " != da39a3ee5e6b4b0d3255bfef95601890afd80709 (wrong disc or a damaged dump)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // An earlier case writes this file, and a leftover would win over the disc in the cases after
    // it. Removing a file that does not exist is not an error.
    fs::remove(dir / "1ST_READ.BIN");
    CountingDisc disc(100, 10);
    GameConfig c = disc_config(dir.path());
    k.change(c);
    std::vector<u8> program;
    bool from_disc = false;
    std::string error;
    EXPECT_FALSE(load_boot_program(c, k.with_disc ? &disc : nullptr, program, from_disc, error));
    EXPECT_EQ(error, k.error);
  }
}

// A digest is compared only when it is 40 characters long, and letter case does not matter. The
// strings of 39 and 41 zeros match nothing yet still load, while 40 zeros are compared and
// refused.
TEST(BootProgram, DigestTestNeedsExactlyFortyCharacters) {
  TempDir dir;
  const std::string good = sha1_hex(disc_bytes(100, 5000).data(), 5000);
  std::string upper = good;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {good, true},
      {upper, true},
      {std::string(39, '0'), true},  // too short: no test
      {std::string(41, '0'), true},  // too long: no test
      {std::string(40, '0'), false},
  };
  for (const auto& [sha1, ok] : cases) {
    SCOPED_TRACE(sha1);
    CountingDisc disc(100, 10);
    GameConfig c = disc_config(dir.path());
    c.sha1_1st_read = sha1;
    std::vector<u8> program;
    bool from_disc = false;
    std::string error;
    EXPECT_EQ(load_boot_program(c, &disc, program, from_disc, error), ok) << error;
  }
}

// ---------------------------------------------------------------------------
// Real images

std::string run_sha1sum(const fs::path& file) {
  const std::string cmd = std::string(VEXIL_SHA1SUM) + " '" + file.string() + "'";
  // pclose runs as the deleter on every return path; unique_ptr does not call it when popen
  // returned null.
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return {};
  char buf[128] = {};
  if (!std::fgets(buf, sizeof buf, p.get())) return {};
  // sha1sum prints the 40 hex digits first and the file name after them. An empty result means
  // there was no pipe or no output, which build_iso catches by its length check.
  return std::string(buf, 40);
}

// Runs the loader on real image files. build_iso must come before check_boot, because it fills the
// ISO bytes, boot range and expected digest that check_boot relies on.
class RealDisc : public testing::Test {
 protected:
  void SetUp() override {
    VEXIL_REQUIRE_TOOL(VEXIL_XORRISO, "xorriso");
    VEXIL_REQUIRE_TOOL(VEXIL_SHA1SUM, "sha1sum");
    // 70001 bytes take 34 full sectors plus 369 bytes, so the last sector is only partly program.
    program_ = boot_program_bytes(70001);
  }

  // Builds the ISO at first_lba and sets the boot range from its directory.
  void build_iso(u32 first_lba) {
    ASSERT_TRUE(make_iso(VEXIL_XORRISO, dir_.path(), first_lba, program_, iso_));
    IsoFile f;
    // The LBA found here goes straight into boot_lba, so it must be an absolute disc address; that
    // is why first_lba is passed to both the builder and the lookup.
    ASSERT_TRUE(iso_find(iso_, first_lba, "1ST_READ.BIN", f));
    ASSERT_EQ(f.size, program_.size());
    config_.boot_lba = f.lba;
    config_.boot_size = f.size;
    // Hashing the source file with an external tool keeps the expected value independent of the
    // project's own SHA-1 code.
    expected_sha1_ = run_sha1sum(dir_ / "root" / "1ST_READ.BIN");
    ASSERT_EQ(expected_sha1_.size(), 40u);
    config_.sha1_1st_read = expected_sha1_;
    // Nothing exists at this path, which forces the loader to use the disc.
    config_.binary_path = dir_ / "missing" / "1ST_READ.BIN";
    config_.load_address = 0x8C010000;
  }

  // Opens the image, checks that its boot track begins with the ISO's first sector, then loads the
  // program. The digest is checked twice: by the loader through sha1_1st_read, and again on the
  // returned bytes.
  void check_boot(const fs::path& image) {
    config_.disc_image = image;
    std::string error;
    auto disc = Disc::open(image, error);
    ASSERT_TRUE(disc) << error;
    ASSERT_TRUE(disc->boot_track());
    // The boot track starts with the system area.
    u8 sector[2048];
    ASSERT_TRUE(disc->read_sector(disc->boot_track()->start_lba, sector));
    EXPECT_EQ(0, std::memcmp(sector, iso_.data(), 2048));
    std::vector<u8> program;
    bool from_disc = false;
    ASSERT_TRUE(load_boot_program(config_, disc.get(), program, from_disc, error)) << error;
    EXPECT_TRUE(from_disc);
    EXPECT_EQ(sha1_hex(program.data(), program.size()), expected_sha1_);
  }

  TempDir dir_;
  std::vector<u8> program_, iso_;
  GameConfig config_;
  std::string expected_sha1_;
};

TEST_F(RealDisc, GdiAndChd) {
  // 45000 is where the high-density area of a GD-ROM starts; the third line of the GDI below must
  // place the ISO track at the same LBA.
  build_iso(45000);
  write_file(dir_ / "track01.bin", patterned_track(0, 300, 2352));
  write_file(dir_ / "track02.raw", audio_track(302));
  write_file(dir_ / "track03.bin", raw_from_iso(iso_, 45000));
  write_text(dir_ / "disc.gdi",
             "3\n1 0 4 2352 track01.bin 0\n2 450 0 2352 track02.raw 0\n"
             "3 45000 4 2352 track03.bin 0\n");
  check_boot(dir_ / "disc.gdi");

  std::string error;
  auto gdi = Disc::open(dir_ / "disc.gdi", error);
  ASSERT_TRUE(gdi);
  EXPECT_EQ(gdi->type, kDiscTypeGdrom);
  EXPECT_EQ(gdi->boot_track()->number, 3u);

  // The same GDI through chdman, read by the CHD reader when the build has it.
  if (std::string(VEXIL_CHDMAN).empty()) return;
  const std::string cmd = std::string(VEXIL_CHDMAN) + " createcd -i '" +
                          (dir_ / "disc.gdi").string() + "' -o '" + (dir_ / "disc.chd").string() +
                          "' -f >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto chd = Disc::open(dir_ / "disc.chd", error);
  // Only this exact message ends the test early; with any other error the assertion below fails.
  if (!chd && error == "CHD images are not supported by this build") return;
  ASSERT_TRUE(chd) << error;
  ASSERT_EQ(chd->tracks.size(), gdi->tracks.size());
  check_boot(dir_ / "disc.chd");
}

TEST_F(RealDisc, CdiSecondSession) {
  build_iso(11702);
  struct Layout {
    u32 size_code, mode;
  };
  // Size codes 0, 2 and 1 stand for stored sectors of 2048, 2352 and 2336 bytes, so the same ISO
  // is read back through each layout.
  for (Layout l : {Layout{0, 1}, Layout{2, 2}, Layout{1, 2}}) {
    SCOPED_TRACE(l.size_code);
    CdiTrack a;
    a.mode = 0;
    a.size_code = 2;
    a.length = 150;
    a.data = audio_track(150);
    CdiTrack d;
    d.mode = l.mode;
    d.size_code = l.size_code;
    // Must equal the LBA given to build_iso, since the boot range was taken from an ISO addressed
    // from there.
    d.start_lba = 11702;
    d.pregap = 150;
    d.length = static_cast<u32>(iso_.size() / 2048);
    for (u32 i = 0; i < d.length; ++i) {
      // Wraps each 2048-byte piece of the ISO in the sector layout under test; mode 2 changes how
      // the user data is stored.
      auto s = stored_sector(11702 + i, cdi_sector_size(l.size_code), l.mode == 2,
                             iso_.data() + size_t{i} * 2048);
      d.data.insert(d.data.end(), s.begin(), s.end());
    }
    write_file(dir_ / "disc.cdi", make_cdi({{a}, {d}}, 0x80000006).file());
    check_boot(dir_ / "disc.cdi");
  }
}

}  // namespace
