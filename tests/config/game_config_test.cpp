// The title configuration file: the key walk with one row per message, the
// order in which failures are reported, the value kinds, and file loading.
#include "config/game_config.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <fstream>
#include <functional>

namespace {

using namespace vexil;
namespace fs = std::filesystem;

// The smallest configuration that loads; rows add or replace lines after it.
const std::string kGame = "[game]\nid = \"T-1234_x\"\ntitle = \"Test\"\n";
// This is a complete [binary] table: both addresses are even and link_address is absent, so it
// takes the load address. The text ends inside [binary], so a bare key appended to it, such as
// link_address = 0, lands in this table. Anything meant for another table needs its own header
// first.
const std::string kBinary = "[binary]\npath = \"1ST_READ.BIN\"\nload_address = 0x8C010000\nentry = 0x8C010000\n";

// One text and its expected outcome. The error field doubles as the switch: a string means the
// parse must fail with exactly that text, nullptr means it must succeed. A check on a failing row
// would not run.
struct Row {
  std::string toml;
  const char* error;  // nullptr: accepted
  std::function<void(const GameConfig&)> check = nullptr;
};

// Every row is parsed into a fresh GameConfig, so no value can leak from one row to the next. The
// folder is always games/x, which is why the checks expect relative paths below it.
void run_rows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    // Rows have no names, so the TOML text itself identifies the failing one.
    SCOPED_TRACE(r.toml);
    GameConfig c;
    std::string error;
    const bool ok = parse_game_config(r.toml, "games/x", c, error);
    if (r.error) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, r.error);
    } else {
      EXPECT_TRUE(ok) << error;
      // After a failed parse the check is skipped, so it does not run on a config that was not
      // filled in. The second test is needed because calling an empty std::function throws
      // std::bad_function_call.
      if (ok && r.check) r.check(c);
    }
  }
}

// Puts caller-supplied lines under [game] and follows them with a full [binary] table. With id =
// "a b" and a title, the id is then the only fault in the text.
std::string game_with(const std::string& game_lines, const std::string& rest = kBinary) {
  return "[game]\n" + game_lines + "\n" + rest;
}

// Parsing ends at the first failure, so a text may stop right after its faulty key: the [disc]
// rows leave out [binary] altogether. Rows for the root keys relocations, hle and hooks put their
// line in front of kGame, because a bare key after a header would belong to that header's table.
TEST(GameConfig, OneRowPerMessage) {
  // Body of a [binary] table without its header. The row that uses it adds link_address =
  // 0x8C010002, which is even but two bytes away from the load address 0x8C010000, so only the
  // alias check can refuse it.
  const std::string bin_tail = "path = \"b\"\nload_address = 0x8C010000\nentry = 0x8C010000\n";
  // The bad address keys near the end fail in different ways: 0x8C0100A0x has a character left
  // after the number, -1 has a sign, " 12" starts with a blank, 0x has no digits, and 08 starts
  // like an octal number although 8 is no octal digit. In 12 = 5 the key is good and the value is
  // not a string.
  run_rows({
      {"", "game.id is required"},
      {"[game]\nid = 5\n", "game.id must be a string"},
      {"[game]\nid = \"a\"\n", "game.title is required"},
      {"[game]\nid = \"a\"\ntitle = []\n", "game.title must be a string"},
      {kGame + "region = 1\n", "game.region must be a string"},
      {kGame + "product = true\n", "game.product must be a string"},
      {kGame + "[disc]\nsha1_1st_read = 1\n", "disc.sha1_1st_read must be a string"},
      {kGame + "[disc]\nchd_sha1 = 1.5\n", "disc.chd_sha1 must be a string"},
      {kGame + "[disc]\nimage = {}\n", "disc.image must be a string"},
      {kGame + "[disc]\nboot_lba = -1\n", "disc.boot_lba must be an unsigned 32-bit integer"},
      {kGame + "[disc]\nboot_size = \"x\"\n", "disc.boot_size must be an unsigned 32-bit integer"},
      {kGame + "[disc]\nboot_lba = 0\nboot_size = 4096\n",
       "disc.boot_lba and disc.boot_size must be set together"},
      {kGame + "[disc]\nboot_lba = 45000\n", "disc.boot_lba and disc.boot_size must be set together"},
      {game_with("id = \"a b\"\ntitle = \"t\""), "game.id must be [A-Za-z0-9_-]+"},
      {game_with("id = \"\"\ntitle = \"t\""), "game.id must be [A-Za-z0-9_-]+"},
      {game_with("id = \"../x\"\ntitle = \"t\""), "game.id must be [A-Za-z0-9_-]+"},
      {game_with("id = \"caf\u00e9\"\ntitle = \"t\""), "game.id must be [A-Za-z0-9_-]+"},
      {kGame, "binary.path is required"},
      {kGame + "[binary]\npath = 1\n", "binary.path must be a string"},
      {kGame + "[binary]\npath = \"b\"\n", "binary.load_address is required"},
      {kGame + "[binary]\npath = \"b\"\nload_address = 2.5\n",
       "binary.load_address must be an unsigned 32-bit integer"},
      {kGame + "[binary]\npath = \"b\"\nload_address = 0x8C010000\nlink_address = -2\n",
       "binary.link_address must be an unsigned 32-bit integer"},
      {kGame + "[binary]\npath = \"b\"\nload_address = 0x8C010000\n", "binary.entry is required"},
      {kGame + "[binary]\npath = \"b\"\nload_address = 0x8C010000\nentry = 0x100000000\n",
       "binary.entry must be an unsigned 32-bit integer"},
      {kGame + "[binary]\n" + bin_tail + "link_address = 0x8C010002\n",
       "binary.load_address and binary.link_address must alias the same RAM"},
      {kGame + "[binary]\npath = \"b\"\nload_address = 0x8C010000\nentry = 0x8C010001\n",
       "binary addresses must be even"},
      {kGame + "[binary]\npath = \"b\"\nload_address = 0x8C010001\nentry = 0x8C010000\n",
       "binary addresses must be even"},
      {"relocations = [1]\n" + kGame + kBinary, "relocations entries must be tables"},
      {kGame + kBinary + "[[relocations]]\nsource = 1\nsize = 2\n", "relocations.dest is required"},
      {kGame + kBinary + "[[relocations]]\nsize = 2\ndest = 3\n", "relocations.source is required"},
      {kGame + kBinary + "[[relocations]]\nsource = 1\nsize = -2\ndest = 3\n",
       "relocations.size must be an unsigned 32-bit integer"},
      {kGame + kBinary + "[[relocations]]\nsource = 1\nsize = 2\ndest = 3\nentry = \"x\"\n",
       "relocations.entry must be an unsigned 32-bit integer"},
      {kGame + kBinary + "[[relocations]]\nsource = 1\nsize = 2\ndest = 3\nentries = 4\n",
       "relocations.entries must be an array of addresses"},
      {kGame + kBinary + "[[relocations]]\nsource = 1\nsize = 2\ndest = 3\nentries = [4, 4.5]\n",
       "relocations.entries entries must be unsigned 32-bit integers"},
      {kGame + kBinary + "[functions]\nextra = 5\n", "functions.extra must be an array of addresses"},
      {kGame + kBinary + "[functions]\nextra = [1, \"2\"]\n",
       "functions.extra entries must be unsigned 32-bit integers"},
      {kGame + kBinary + "[functions]\nexclude = {}\n",
       "functions.exclude must be an array of addresses"},
      {kGame + kBinary + "[functions]\nexclude = [[1]]\n",
       "functions.exclude entries must be unsigned 32-bit integers"},
      {kGame + kBinary + "[functions]\nentry_polls = 1\n",
       "functions.entry_polls must be true or false"},
      {kGame + kBinary + "[camera]\nfov_address = \"x\"\n",
       "camera.fov_address must be an unsigned 32-bit integer"},
      {kGame + kBinary + "[camera]\nfov_address = 0x8C123402\n",
       "camera.fov_address must be 4-byte aligned"},
      {kGame + kBinary + "[camera]\nfov_base_degrees = \"wide\"\n",
       "camera.fov_base_degrees must be an angle between 0 and 180 degrees"},
      {kGame + kBinary + "[functions]\nsymbols = 3\n", "functions.symbols must be a string"},
      {"hle = 3\n" + kGame + kBinary, "hle must be a table of \"0xADDRESS\" = \"name\""},
      {"hooks = [\"a\"]\n" + kGame + kBinary, "hooks must be a table of \"0xADDRESS\" = \"name\""},
      {kGame + kBinary + "[hle]\n0x8C0100A0x = \"f\"\n",
       "hle: key 0x8C0100A0x must be an address and the value a name"},
      {kGame + kBinary + "[hle]\n12 = 5\n", "hle: key 12 must be an address and the value a name"},
      {kGame + kBinary + "[hooks]\n\"-1\" = \"f\"\n",
       "hooks: key -1 must be an address and the value a name"},
      {kGame + kBinary + "[hooks]\n\" 12\" = \"f\"\n",
       "hooks: key  12 must be an address and the value a name"},
      {kGame + kBinary + "[hooks]\n\"0x\" = \"f\"\n",
       "hooks: key 0x must be an address and the value a name"},
      {kGame + kBinary + "[hooks]\n\"08\" = \"f\"\n",
       "hooks: key 08 must be an address and the value a name"},
  });
}

// Each text holds at least two faults, and the expected message tells which check runs first.
// Moving a check in the parser changes the message a user sees and shows up here.
TEST(GameConfig, FirstFailureWins) {
  // In the last row hle and hooks are both 1 and would be refused with the same wording, so the
  // name at the start of the message is what proves that hle is looked at first.
  run_rows({
      // A bad region is found before an odd entry.
      {"[game]\nid = \"a\"\ntitle = \"t\"\nregion = 3\n[binary]\npath = \"b\"\n"
       "load_address = 0x8C010000\nentry = 0x8C010001\n",
       "game.region must be a string"},
      // The id's characters are tested only after both disc values passed.
      {"[game]\nid = \"a b\"\ntitle = \"t\"\n[disc]\nboot_lba = \"x\"\n",
       "disc.boot_lba must be an unsigned 32-bit integer"},
      {"[game]\nid = \"a b\"\ntitle = \"t\"\n[disc]\nboot_size = 4\n",
       "disc.boot_lba and disc.boot_size must be set together"},
      // A missing title comes before any disc key.
      {"[game]\nid = \"a\"\n[disc]\nimage = 1\n", "game.title is required"},
      // Relocations come before functions, the camera before the symbols.
      {"relocations = [1]\n" + kGame + kBinary + "[functions]\nextra = 5\n",
       "relocations entries must be tables"},
      {kGame + kBinary + "[camera]\nfov_base_degrees = 0\n[functions]\nsymbols = 1\n",
       "camera.fov_base_degrees must be an angle between 0 and 180 degrees"},
      {"hle = 1\nhooks = 1\n" + kGame + kBinary, "hle must be a table of \"0xADDRESS\" = \"name\""},
  });
}

// Shows which TOML kinds pass as an unsigned 32-bit value. A float passes when it is whole and in
// range: 2.0 gives 2, 2.5 is refused, and 4294967296.0 is 2^32, one more than fits. Booleans count
// as 0 and 1. Strings, negative numbers, inf and nan are refused.
TEST(GameConfig, ValueKinds) {
  // The load address is left out so that a row can append its own as the last key of [binary].
  // With link_address absent, the link address follows whatever number the row picks, and the
  // alias check cannot get in the way.
  const std::string g = kGame + "[binary]\npath = \"b\"\nentry = 0x8C010000\n";
  // The rows with 1e300, inf and nan call for a range test before the conversion, since converting
  // a double to an integer type that cannot hold it is undefined in C++.
  run_rows({
      {g + "load_address = 2.0\n", nullptr, [](const GameConfig& c) { EXPECT_EQ(c.load_address, 2u); }},
      {g + "load_address = 2.5\n", "binary.load_address must be an unsigned 32-bit integer"},
      {g + "load_address = -1\n", "binary.load_address must be an unsigned 32-bit integer"},
      {g + "load_address = \"x\"\n", "binary.load_address must be an unsigned 32-bit integer"},
      {g + "load_address = 1e300\n", "binary.load_address must be an unsigned 32-bit integer"},
      {g + "load_address = inf\n", "binary.load_address must be an unsigned 32-bit integer"},
      {g + "load_address = nan\n", "binary.load_address must be an unsigned 32-bit integer"},
      {g + "load_address = 4294967296.0\n", "binary.load_address must be an unsigned 32-bit integer"},
      {g + "load_address = 4294967294.0\n", nullptr,
       [](const GameConfig& c) { EXPECT_EQ(c.load_address, 0xFFFFFFFEu); }},
      {g + "load_address = false\n", nullptr, [](const GameConfig& c) { EXPECT_EQ(c.load_address, 0u); }},
      {kGame + kBinary + "[disc]\nboot_lba = true\nboot_size = 4096\n", nullptr,
       [](const GameConfig& c) {
         // A boolean counts as a set value: with boot_size beside it the pair rule is met, and
         // true is stored as 1.
         EXPECT_EQ(c.boot_lba, 1u);
         EXPECT_EQ(c.boot_size, 4096u);
       }},
      // The largest 32-bit value itself (addresses must be even; sizes need not).
      {kGame + kBinary + "[disc]\nboot_lba = 4294967295\nboot_size = 4294967295.0\n", nullptr,
       [](const GameConfig& c) {
         // One value is written as an integer and the other as a float, so both forms are tried at
         // the upper limit 2^32 - 1. A double holds that number exactly, as it does every whole
         // number up to 2^53.
         EXPECT_EQ(c.boot_lba, 0xFFFFFFFFu);
         EXPECT_EQ(c.boot_size, 0xFFFFFFFFu);
       }},
  });
}

// Covers what parsing leaves in the struct: defaults for absent keys, the folder joined to
// relative paths, and values of a wrong kind that are ignored instead of refused. One of those is
// relocations = 5, which counts as no relocations, while the array [1] fails because its entries
// are checked.
TEST(GameConfig, DefaultsAndStoredValues) {
  // An explicit link_address = 0 is a real value, not a sign for absent: it fails against the load
  // address 0x8C010000 and passes when the load address is 0 too. 0xAC010000 differs from
  // 0x8C010000 only in bit 29, the uncached and cached views of the same SH-4 memory, so that pair
  // is accepted.
  run_rows({
      {kGame + kBinary, nullptr,
       [](const GameConfig& c) {
         EXPECT_EQ(c.id, "T-1234_x");
         EXPECT_EQ(c.title, "Test");
         EXPECT_EQ(c.folder, fs::path("games/x"));
         EXPECT_EQ(c.binary_path, fs::path("games/x/1ST_READ.BIN"));
         // An optional path stays empty when its key is absent, so code that uses it has to test
         // it before dereferencing.
         EXPECT_FALSE(c.disc_image);
         EXPECT_FALSE(c.symbols);
         EXPECT_EQ(c.link_address, 0x8C010000u);  // absent: the load address
         EXPECT_TRUE(c.pointers && c.sweep && c.entry_polls);
         EXPECT_EQ(c.fov_base_degrees, 90.0);
         EXPECT_EQ(c.fov_address, 0u);
         // An absent address reads as 0, which is also what WidescreenAndCamera expects for a key
         // of the wrong type. The struct does not tell the two apart.
         EXPECT_EQ(c.x_scale_address, 0u);
         EXPECT_TRUE(c.relocations.empty() && c.hle.empty() && c.hooks.empty());
       }},
      {kGame + kBinary + "link_address = 0\n", "binary.load_address and binary.link_address must alias the same RAM"},
      {kGame + "[binary]\npath = \"b\"\nload_address = 0\nlink_address = 0\nentry = 0\n", nullptr,
       [](const GameConfig& c) { EXPECT_EQ(c.link_address, 0u); }},
      {kGame + kBinary + "link_address = 0xAC010000\n", nullptr,
       [](const GameConfig& c) { EXPECT_EQ(c.link_address, 0xAC010000u); }},
      {kGame + "region = \"Europe\"\nproduct = \"MK-1\"\n[disc]\nimage = \"disc/track.gdi\"\n"
                "sha1_1st_read = \"abc\"\nchd_sha1 = \"def\"\nboot_lba = 45150\nboot_size = 4096\n" +
           kBinary + "[functions]\nsymbols = \"/abs/syms.txt\"\nextra = [1, 2.0, true]\n"
                     "exclude = []\nentry_polls = false\npointers = 0\nsweep = \"no\"\n",
       nullptr,
       [](const GameConfig& c) {
         EXPECT_EQ(c.region, "Europe");
         EXPECT_EQ(c.product, "MK-1");
         EXPECT_EQ(c.sha1_1st_read, "abc");
         EXPECT_EQ(c.chd_sha1, "def");
         // A relative path gets the folder in front, while the absolute symbols path below comes
         // out unchanged. The / operator of std::filesystem behaves the same way: an absolute
         // right-hand path replaces the left one.
         EXPECT_EQ(*c.disc_image, fs::path("games/x/disc/track.gdi"));
         EXPECT_EQ(*c.symbols, fs::path("/abs/syms.txt"));
         EXPECT_EQ(c.boot_lba, 45150u);
         // Array entries follow the same number rules as single values: 1 stays 1, 2.0 is whole
         // and becomes 2, true becomes 1. File order is kept and the repeated 1 is not dropped.
         EXPECT_EQ(c.extra_functions, (std::vector<u32>{1, 2, 1}));
         // This switch takes a real boolean only, as entry_polls = 1 is an error in
         // OneRowPerMessage. The two below are lenient: pointers accepts the integer 0 as false,
         // and sweep ignores a string.
         EXPECT_FALSE(c.entry_polls);
         EXPECT_FALSE(c.pointers);  // integer 0
         EXPECT_TRUE(c.sweep);      // any other type: the default
       }},
      {kGame + "[disc]\nimage = \"\"\n" + kBinary, nullptr,
       [](const GameConfig& c) { EXPECT_FALSE(c.disc_image); }},
      {kGame + kBinary +
           "[[relocations]]\nsource = 0x8C100000\nsize = 0x1000\ndest = 0x8C200000\nentry = 8\n"
           "entries = [16, 24]\nno_fold = true\noverlay = 1\n"
           "[[relocations]]\nsource = 1\nsize = 2\ndest = 3\noverlay = \"x\"\n",
       nullptr,
       [](const GameConfig& c) {
         // An assertion that ends the test here keeps the two index expressions below from reading
         // past a shorter vector.
         ASSERT_EQ(c.relocations.size(), 2u);
         // The single entry = 8 goes to the front of the list and the entries array follows it,
         // giving 8, 16, 24. The integer in overlay = 1 counts as true.
         EXPECT_EQ(c.relocations[0],
                   (Relocation{0x8C100000, 0x1000, 0x8C200000, {8, 16, 24}, true, true}));
         // With neither entry nor entries the list is empty. The string in overlay falls back to
         // false, whereas a bad size would fail the whole parse.
         EXPECT_EQ(c.relocations[1], (Relocation{1, 2, 3, {}, false, false}));
       }},
      {"relocations = 5\n" + kGame + kBinary, nullptr,
       [](const GameConfig& c) { EXPECT_TRUE(c.relocations.empty()); }},
  });
}

// The two tables treat bad input in opposite ways: a [widescreen] value that cannot be used
// becomes 0 without an error, while a bad [camera] angle or address fails the parse.
TEST(GameConfig, WidescreenAndCamera) {
  const std::string base = kGame + kBinary;
  // Builds a check for one pair of expected values. They are captured by value because the check
  // runs after this lambda has returned, when references to its parameters would dangle.
  auto x = [](u32 address, double scale) {
    return [=](const GameConfig& c) {
      EXPECT_EQ(c.x_scale_address, address);
      EXPECT_EQ(c.x_scale_base, scale);
    };
  };
  auto fov = [](double v) { return [=](const GameConfig& c) { EXPECT_EQ(c.fov_base_degrees, v); }; };
  // The range is open at both ends: 179.9 passes while 180, 0.0 and false, which counts as 0, do
  // not. A nan makes every ordered comparison false, so a test of the form v <= 0 || v >= 180
  // would let it through; the check has to ask whether the value lies inside.
  const char* angle = "camera.fov_base_degrees must be an angle between 0 and 180 degrees";
  // For x_scale_address an integer keeps its low 32 bits: 68719476740 is 16 * 2^32 + 4 and becomes
  // 4, and -1 becomes 0xFFFFFFFF. The float 8.0 gives 8, but 1e300 gives 0. For x_scale_base an
  // integer must be exact as a double: 9007199254740993 is 2^53 + 1, which no double holds, so the
  // result is 0.0, while -2^53 is kept.
  run_rows({
      {base + "[widescreen]\nx_scale_address = 68719476740\nx_scale_base = 1.5\n", nullptr, x(4, 1.5)},
      {base + "[widescreen]\nx_scale_address = \"a\"\nx_scale_base = \"b\"\n", nullptr, x(0, 0.0)},
      {base + "[widescreen]\nx_scale_address = -1\nx_scale_base = 640\n", nullptr, x(0xFFFFFFFF, 640.0)},
      {base + "[widescreen]\nx_scale_address = 1e300\nx_scale_base = 9007199254740993\n", nullptr,
       x(0, 0.0)},
      {base + "[widescreen]\nx_scale_address = 8.0\nx_scale_base = -9007199254740992\n", nullptr,
       x(8, -9007199254740992.0)},
      {"widescreen = 3\n" + base, nullptr, x(0, 0.0)},
      {base + "[camera]\nfov_address = 0x8C123400\nfov_base_degrees = 179.9\n", nullptr,
       [](const GameConfig& c) {
         // This address is a multiple of 4 and passes the alignment check that turns 0x8C123402
         // away in OneRowPerMessage.
         EXPECT_EQ(c.fov_address, 0x8C123400u);
         EXPECT_EQ(c.fov_base_degrees, 179.9);
       }},
      {base + "[camera]\nfov_base_degrees = true\n", nullptr, fov(1.0)},
      {base + "[camera]\nfov_base_degrees = 60\n", nullptr, fov(60.0)},
      {base + "[camera]\nfov_base_degrees = 180\n", angle},
      {base + "[camera]\nfov_base_degrees = 0.0\n", angle},
      {base + "[camera]\nfov_base_degrees = false\n", angle},
      {base + "[camera]\nfov_base_degrees = -10\n", angle},
      {base + "[camera]\nfov_base_degrees = nan\n", angle},
      {base + "[camera]\nfov_base_degrees = inf\n", angle},
  });
}

// TOML keys are text, so the parser has to turn each one into a number itself. The prefix picks
// the base as in C: 12 is decimal, and 017 is octal and gives 1 * 8 + 7 = 15. A number beyond 32
// bits is clamped here, so 99999999999 becomes 0xFFFFFFFF, whereas binary.entry refuses
// 0x100000000.
TEST(GameConfig, AddressTables) {
  run_rows({
      {kGame + kBinary + "[hle]\n0x8C0100A0 = \"syscall\"\n12 = \"twelve\"\n017 = \"octal\"\n"
                         "99999999999 = \"big\"\n[hooks]\n",
       nullptr,
       [](const GameConfig& c) {
         EXPECT_EQ(c.hle, (std::map<u32, std::string>{{0x8C0100A0, "syscall"},
                                                      {12, "twelve"},
                                                      {15, "octal"},
                                                      {0xFFFFFFFF, "big"}}));
         EXPECT_TRUE(c.hooks.empty());
       }},
      // One address spelled twice: the later key in byte order wins.
      {kGame + kBinary + "[hooks]\n12 = \"decimal\"\n0x0C = \"hex\"\n014 = \"octal\"\n", nullptr,
       [](const GameConfig& c) {
         // All three keys mean 12. Sorted by bytes they are 014, 0x0C, 12, because '1' comes
         // before 'x' and '0' before '1', so "decimal" is stored last although it stands first in
         // the file.
         EXPECT_EQ(c.hooks, (std::map<u32, std::string>{{12, "decimal"}}));
       }},
      {kGame + kBinary + "[hooks]\n0X0C = \"upper\"\n0x0C = \"lower\"\n", nullptr,
       [](const GameConfig& c) {
         // Upper-case letters sort before lower-case ones in ASCII, so 0X0C is stored first and
         // 0x0C overwrites it.
         EXPECT_EQ(c.hooks, (std::map<u32, std::string>{{12, "lower"}}));
       }},
  });
}

// The match is exact, so case and a trailing blank count: "japan" and "Japan " both give 1, the
// same code as "USA". A misspelt region therefore shows up as that code and not as an error.
TEST(GameConfig, RegionCode) {
  EXPECT_EQ(region_code("Japan"), 0);
  EXPECT_EQ(region_code("Europe"), 2);
  for (const char* other : {"", "USA", "japan", "EUROPE", "Japan "}) EXPECT_EQ(region_code(other), 1) << other;
}

// Joins copies of one key part with dots: dotted("q", 3) gives q.q.q. The part may bring its own
// quotes, as 'b' does below.
std::string dotted(const std::string& part, int parts) {
  std::string s = part;
  for (int i = 1; i < parts; ++i) s += "." + part;
  return s;
}

// Wraps a 1 in inline tables, each below the two-part key a.b: two levels give x = {a.b = {a.b =
// 1}}. Thirty levels have only 1 + 30 * 2 = 61 key parts, so their refusal below shows that the
// braces add to the depth as well.
std::string nested_tables(int levels) {
  std::string s = "x = ";
  for (int i = 0; i < levels; ++i) s += "{a.b = ";
  s += "1";
  for (int i = 0; i < levels; ++i) s += "}";
  return s + "\n";
}

// Keys and tables deep enough to overflow the parser's stack are refused
// with one line before it runs; what only looks deep is left alone.
TEST(GameConfig, DeeplyNestedKeysAreRefusedBeforeParsing) {
  const std::string deep = "TOML parse error: keys and tables nested more than 64 deep at line ";
  std::string floats = "0.5";
  // The list runs from 0.5 to 299.5, which puts 300 dots on one line without any of them
  // separating key parts.
  for (int i = 1; i < 300; ++i) floats += ", " + std::to_string(i) + ".5";
  // The limit is tested on both sides. A header and the key below it add up, so 40 + 25 = 65 parts
  // are refused, while 63 parts under the one-part [binary] make 64 and pass. Quotes do not hide a
  // part: "a" and 64 times 'b' make 65.
  const struct {
    const char* what;
    std::string text;
    std::string error;  // empty: the text is a valid configuration
  } cases[] = {
      {"a key of 50,000 parts", kGame + kBinary + dotted("q", 50000) + " = 1\n", deep + "8"},
      {"a header of 70,000 parts", kGame + "[" + dotted("z", 70000) + "]\n", deep + "4"},
      {"an array-of-tables header", "[[" + dotted("z", 65) + "]]\n", deep + "1"},
      {"a key below a header", "[" + dotted("h", 40) + "]\n" + dotted("k", 25) + " = 1\n",
       deep + "2"},
      {"inline tables", nested_tables(30), deep + "1"},
      {"quoted parts count", "\"a\"." + dotted("'b'", 64) + " = 1\n", deep + "1"},
      {"64 levels: a key of 63 parts under [binary]", kGame + kBinary + dotted("q", 63) + " = 1\n",
       ""},
      {"a 64-part header", kGame + kBinary + "[" + dotted("z", 64) + "]\n", ""},
      {"dots in strings", kGame + kBinary + "s = \"" + dotted("a", 200) + "\"\nt = '''\n" +
                              dotted("b", 200) + "\n'''\n\"" + dotted("c", 200) + "\" = 1\n",
       ""},
      {"dots in comments", kGame + kBinary + "# " + dotted("a", 200) + "\n", ""},
      {"floats", kGame + kBinary + "f = [" + floats + "]\n", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    GameConfig c;
    std::string error;
    const bool ok = parse_game_config(k.text, "", c, error);
    // An accepted text must load completely, not merely get past the depth check, which is why
    // those cases all start with kGame and kBinary.
    if (k.error.empty()) {
      EXPECT_TRUE(ok) << error;
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, k.error);
    }
  }
}

TEST(GameConfig, ParseErrorsAndReset) {
  GameConfig c;
  c.id = "stale";
  std::string error;
  EXPECT_FALSE(parse_game_config("[game]\nid = \n", "", c, error));
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(error.rfind("TOML parse error: ", 0), 0u) << error;
  // The expected ending is 10 characters long. The size test comes first because a shorter message
  // would make size() - 10 wrap around, and substr would then throw.
  EXPECT_TRUE(error.size() > 10 && error.substr(error.size() - 10) == " at line 2") << error;
  EXPECT_FALSE(parse_game_config("a = 1\n\n\nb = = 2\n", "", c, error));
  EXPECT_TRUE(error.substr(error.size() - 10) == " at line 4") << error;

  // Parsing starts again from the defaults.
  c.extra_functions = {7};
  c.pointers = false;
  ASSERT_TRUE(parse_game_config(kGame + kBinary, "", c, error)) << error;
  // The text names neither extra nor pointers, so the values planted above can only be gone if the
  // parser reset the config.
  EXPECT_TRUE(c.extra_functions.empty());
  EXPECT_TRUE(c.pointers);
  EXPECT_EQ(c.binary_path, fs::path("1ST_READ.BIN"));
}

// A scratch folder named after the running test and deleted with its contents at the end of the
// scope. It must be created inside a test, since current_test_info() is null elsewhere. Two
// objects in one test would share the folder, and the second would wipe the files of the first.
class TempFolder {
 public:
  TempFolder()
      : path_(fs::temp_directory_path() /
              (std::string("vexil-config-") +
               testing::UnitTest::GetInstance()->current_test_info()->name())) {
    // Clears what a run that ended before the destructor left behind; otherwise a test that
    // expects a file to be missing could find it.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Parent folders come first because an ofstream does not create them. The temporary stream closes
// at the end of its statement, so the file is complete before it is loaded.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(GameConfig, LoadsFiles) {
  TempFolder t;
  const fs::path file = t.path() / "games" / "x" / "x.toml";
  GameConfig c;
  std::string error;
  // TempFolder has made only the outer folder, so the file does not exist yet. This message names
  // the path itself, unlike the later ones, which carry the file name as a prefix.
  EXPECT_FALSE(load_game_config(file, c, error));
  EXPECT_EQ(error, "cannot open " + file.string());

  // Neither the image nor the binary is written to disk, so loading must succeed without them: it
  // only works out their paths, relative to the folder of the config file.
  write(file, kGame + "[disc]\nimage = \"disc/track.gdi\"\n" + kBinary);
  ASSERT_TRUE(load_game_config(file, c, error)) << error;
  EXPECT_EQ(c.folder, file.parent_path());
  EXPECT_EQ(*c.disc_image, t.path() / "games" / "x" / "disc" / "track.gdi");
  EXPECT_EQ(c.binary_path, t.path() / "games" / "x" / "1ST_READ.BIN");

  const fs::path absolute = t.path() / "elsewhere" / "d.cdi";
  // TOML reads a backslash as an escape: the path is written with slashes.
  write(file, kGame + "[disc]\nimage = \"" + absolute.generic_string() + "\"\n" + kBinary);
  ASSERT_TRUE(load_game_config(file, c, error)) << error;
  EXPECT_EQ(*c.disc_image, absolute);

  // An empty file is valid TOML, so this failure comes from the key walk and has no "TOML parse
  // error" in it, unlike the unclosed header further down.
  write(file, "");
  EXPECT_FALSE(load_game_config(file, c, error));
  EXPECT_EQ(error, file.string() + ": game.id is required");

  write(file, "[game\n");
  EXPECT_FALSE(load_game_config(file, c, error));
  EXPECT_EQ(error.rfind(file.string() + ": TOML parse error: ", 0), 0u) << error;
  EXPECT_EQ(error.substr(error.size() - 10), " at line 1") << error;

  // A non-ASCII folder name goes through as UTF-8.
  const fs::path utf8 = t.path() / "j\u00e9u \u20ac" / "g.toml";
  write(utf8, kGame + kBinary);
  ASSERT_TRUE(load_game_config(utf8, c, error)) << error;
  EXPECT_EQ(c.binary_path, utf8.parent_path() / "1ST_READ.BIN");
}

// The nearest double to 0.1 lies slightly above it, so a conversion that rounds toward zero would
// give the neighbour below and the last comparison would fail.
TEST(GameConfig, ParsingIgnoresTheCallersRoundingMode) {
  GameConfig c;
  std::string error;
  std::fesetround(FE_TOWARDZERO);
  const bool ok = parse_game_config(kGame + kBinary + "[widescreen]\nx_scale_base = 0.1\n", "", c, error);
  const int mode = std::fegetround();
  // The mode is put back before the first assertion, because a failing ASSERT returns at once and
  // would leave the changed rounding to the tests that follow. It is read just before, to show
  // that the parser hands back the mode it found.
  std::fesetround(FE_TONEAREST);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(mode, FE_TOWARDZERO);
  EXPECT_EQ(c.x_scale_base, 0.1);
}

}  // namespace
