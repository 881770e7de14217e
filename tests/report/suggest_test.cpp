// The suggested configuration on synthetic images, read back with toml++.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include "config/toml_include.h"
#include <vector>

#include "app/suggest.h"

namespace vexil::app {
namespace {

constexpr u32 kLink = 0x8C010000;
constexpr u32 kLoad = 0x8C010000;

// Bytes without zeros, so that a copy into zeroed RAM ends exactly where it
// was made to end.
std::vector<u8> image_bytes(size_t n, u32 seed) {
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    v[i] = u8((seed >> 16) | 1);
  }
  return v;
}

struct Machine {
  std::vector<u8> ram = std::vector<u8>(0x20000, 0);
  std::vector<u8> image = image_bytes(0x800, 7);
  std::vector<u8> boot_copy = std::vector<u8>(kBootCopySize, 0);
  std::vector<Relocation> relocations;
  void copy(u32 ram_offset, u32 image_offset, size_t n) {
    std::memcpy(ram.data() + ram_offset, image.data() + image_offset, n);
  }
  std::string suggest(u32 load = kLoad) const {
    return suggest_relocations(ram, image, kLink, load, boot_copy, relocations);
  }
};

struct Entry {
  s64 source, size, dest;
};

std::vector<Entry> parse_relocations(const std::string& text) {
  const toml::table t = toml::parse(text);
  std::vector<Entry> out;
  if (const toml::array* a = t["relocations"].as_array())
    for (const toml::node& n : *a) {
      const toml::table& e = *n.as_table();
      out.push_back({e["source"].value_or<s64>(-1), e["size"].value_or<s64>(-1),
                     e["dest"].value_or<s64>(-1)});
    }
  return out;
}

TEST(SuggestRelocations, LengthThresholdAndRounding) {
  struct Case {
    size_t length;
    bool reported;
    s64 size;
  };
  for (const Case c : {Case{47, false, 0}, Case{48, true, 0x30}, Case{50, true, 0x34},
                       Case{100, true, 0x64}}) {
    Machine m;
    m.copy(0x1000, 0x40, c.length);
    const std::string text = m.suggest();
    const auto e = parse_relocations(text);
    if (!c.reported) {
      EXPECT_TRUE(text.empty()) << c.length;
      continue;
    }
    // One entry: the search went on past the copy instead of reporting its
    // tail again 4 bytes later.
    ASSERT_EQ(e.size(), 1u) << c.length << "\n" << text;
    EXPECT_EQ(e[0].source, kLink + 0x40);
    EXPECT_EQ(e[0].size, c.size);
    EXPECT_EQ(e[0].dest, 0x8C001000);
    EXPECT_NE(text.find("# RAM 0x8c001000 reproduces image 0x8c010040 for " +
                        std::to_string(c.length) + " bytes\n"),
              std::string::npos);
  }
}

// After a 50-byte copy the search resumes 48 bytes on, so a copy that starts
// right there is found too.
TEST(SuggestRelocations, ResumesAtTheWholeWords) {
  Machine m;
  m.copy(0x1000, 0x40, 50);
  // The second copy starts with the first one's last two bytes, so that the
  // first stays exactly 50 bytes long.
  m.image[0x200] = m.image[0x40 + 48];
  m.image[0x201] = m.image[0x40 + 49];
  m.copy(0x1030, 0x200, 64);
  const auto e = parse_relocations(m.suggest());
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].dest, 0x8C001000);
  EXPECT_EQ(e[0].size, 0x34);
  EXPECT_EQ(e[1].dest, 0x8C001030);
  EXPECT_EQ(e[1].source, kLink + 0x200);
  EXPECT_EQ(e[1].size, 0x40);
}

TEST(SuggestRelocations, BootTimeBytesAreNotTheTitlesCopy) {
  Machine m;
  m.copy(0x8000, 0x100, 64);  // what the boot left there
  std::memcpy(m.boot_copy.data(), m.ram.data() + 0x8000, 64);
  m.copy(0x7F00, 0x100, 64);  // the same bytes below 0x8000
  const auto e = parse_relocations(m.suggest());
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].dest, 0x8C007F00);

  // Bytes that differ from the boot-time copy are reported.
  m.boot_copy[10] ^= 1;
  EXPECT_EQ(parse_relocations(m.suggest()).size(), 2u);
}

TEST(SuggestRelocations, CoveredRangesAndSearchLimit) {
  Machine m;
  m.copy(0x1000, 0x40, 64);
  m.copy(0x3000, 0x300, 64);
  m.relocations.push_back({0x8C010040, 0x40, 0x8C001000, {}, false, false});
  auto e = parse_relocations(m.suggest());
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].dest, 0x8C003000);

  // Only RAM below the load offset is searched, and the match stops there.
  m.relocations.clear();
  EXPECT_EQ(parse_relocations(m.suggest(0x8C001020)).size(), 0u);
  EXPECT_EQ(parse_relocations(m.suggest(0x8C001030)).size(), 1u);
  EXPECT_TRUE(m.suggest(0x8C00000F).empty());
}

TEST(SuggestRelocations, FillsAndShortImagesGiveNothing) {
  Machine m;
  m.image.assign(0x400, 0);  // only uniform blocks: nothing indexed
  EXPECT_TRUE(m.suggest().empty());
  m.image = image_bytes(15, 3);
  m.copy(0x1000, 0, 15);
  EXPECT_TRUE(m.suggest().empty());
}

// ---- Call targets. ----

std::vector<mem::FaultEntry> targets(std::initializer_list<std::pair<u32, u64>> list) {
  std::vector<mem::FaultEntry> v;
  for (auto [a, n] : list) v.push_back({a, 4, 0, n});
  return v;
}

TEST(SuggestCallTargets, SingleTargetLayout) {
  const std::string text = suggest_call_targets(targets({{0x8C012344, 1}}), 0x8C010000, 0x10000, {});
  EXPECT_EQ(text,
            "# Call targets this run reached that the translator had not found. Paste into the "
            "game's\n# TOML, rebuild, and run again: each one seeds discovery, which usually "
            "finds more than\n# the one function. Addresses are in link space, which is what "
            "[functions] expects.\n[functions]\nextra = [0x0C012344]  # called 1 time\n");
}

TEST(SuggestCallTargets, FilterSortAndReparse) {
  const u32 link = 0x8C010000;
  const u32 extra[] = {0x8C012340};
  const std::string text = suggest_call_targets(
      targets({{0xAC012340, 9},    // same link-space address as the extra entry
               {0x8C00FFFE, 3},    // below the link address
               {0x8C020000, 3},    // at link + size: outside
               {0xAC01F000, 2},
               {0x8C011000, 5},
               {0x8C01F000, 1}}),  // same link-space address as 0xAC01F000: kept twice
      link, 0x10000, extra);
  EXPECT_NE(text.find("extra = [0x0C011000,  # called 5 times\n"
                      "         0x0C01F000,  # called 1 time\n"
                      "         0x0C01F000]  # called 2 times\n"),
            std::string::npos)
      << text;
  const toml::table t = toml::parse(text);
  const toml::array* a = t["functions"]["extra"].as_array();
  ASSERT_TRUE(a);
  std::vector<s64> values;
  for (const toml::node& n : *a) values.push_back(n.value_or<s64>(-1));
  EXPECT_EQ(values, (std::vector<s64>{0x0C011000, 0x0C01F000, 0x0C01F000}));

  EXPECT_TRUE(suggest_call_targets(targets({{0xAC012340, 1}}), link, 0x10000, extra).empty());
}

// The image end is computed in 64 bits.
TEST(SuggestCallTargets, ImageEndDoesNotWrap) {
  const std::string text =
      suggest_call_targets(targets({{0x1FFFFFF0, 1}}), 0x1FFFFF00, 0x200, {});
  EXPECT_NE(text.find("extra = [0x1FFFFFF0]"), std::string::npos);
}

// The link address may name the image through any mirror.
TEST(SuggestCallTargets, LinkAddressMirrors) {
  for (u32 link : {0x0C010000u, 0x8C010000u, 0xAC010000u})
    EXPECT_NE(suggest_call_targets(targets({{0x8C010100, 1}}), link, 0x1000, {})
                  .find("extra = [0x0C010100]"),
              std::string::npos)
        << std::hex << link;
}

// ---- The file. ----

TEST(SuggestedConfig, WholeFileReparses) {
  Machine m;
  m.copy(0x1000, 0x40, 64);
  const std::string relocations = m.suggest();
  const std::string calls = suggest_call_targets(targets({{0x8C010400, 2}}), kLink, 0x800, {});
  const std::string text = suggested_config_text("testtitle_boot", "frame limit", calls, relocations);
  EXPECT_EQ(text.rfind("# Suggested by testtitle_boot from a run that stopped: frame limit.\n", 0), 0u);
  EXPECT_NE(text.find("\n# Regions the program copied out of the image and ran from somewhere else.\n"),
            std::string::npos);
  EXPECT_EQ(text.find("Nothing to add"), std::string::npos);
  const toml::table t = toml::parse(text);
  EXPECT_EQ(t["functions"]["extra"][0].value_or<s64>(0), 0x0C010400);
  const auto e = parse_relocations(text);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].source, kLink + 0x40);
  EXPECT_EQ(e[0].size, 0x40);
  EXPECT_EQ(e[0].dest, 0x8C001000);
}

TEST(SuggestedConfig, NothingToAdd) {
  EXPECT_EQ(suggested_config_text("vx", "fault", "", ""),
            "# Suggested by vx from a run that stopped: fault.\n"
            "# Nothing to add: every call target this run reached was already translated.\n");
  EXPECT_NO_THROW(toml::parse(suggested_config_text("vx", "fault", "", "")));
}

TEST(SuggestedConfig, LinkSpace) {
  EXPECT_EQ(link_space(0x8C012340), 0x0C012340u);
  EXPECT_EQ(link_space(0xAC012340), 0x0C012340u);
  EXPECT_EQ(link_space(0x1C012340), 0x1C012340u);  // bit 28 kept
}

}  // namespace
}  // namespace vexil::app
