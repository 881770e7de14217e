// The decoder and disassembler against objdump's text for every opcode.
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sh4/decoder.h"
#include "sh4/disasm.h"

namespace vexil::sh4 {
namespace {

// The listing tests put all 65536 opcodes through sh4_decode and sh4_disassemble and compare the
// text with a map from base address to texts indexed by opcode. parse_listing builds that map from
// the unpacked golden file, the live test from objdump's output, and expect_listing_matches checks
// either one. Two bases are used because the text of a PC-relative operand depends on the address.
// The Decoder tests check the pattern table, the decoded fields and the target arithmetic
// directly.
constexpr u32 kBases[2] = {0x8C010000u, 0x00000100u};

// base -> 65536 texts, from the golden file's "base BASE" sections.
std::map<u32, std::vector<std::string>> parse_listing(std::istream& in) {
  std::map<u32, std::vector<std::string>> out;
  std::vector<std::string>* cur = nullptr;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("base ", 0) == 0) {
      // The pointer stays good when a later section is added, since std::map does not move its
      // elements on insertion.
      cur = &out[static_cast<u32>(std::stoul(line.substr(5), nullptr, 16))];
    } else if (cur) {
      // A text's position in its section is its opcode, so a single missing line would shift all
      // that follow.
      cur->push_back(line);
    }
  }
  return out;
}

// Returns an empty string when the file cannot be opened. gzread gives 0 at the end and a negative
// value on an error, and both stop the loop, so damaged data yields only the text read so far; a
// section left short then fails the 65536-line check.
std::string gunzip_file(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return {};
  std::string s;
  char buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  gzclose(f);
  return s;
}

// Lists every difference, at most 20 of them in the failure text.
void expect_listing_matches(const std::map<u32, std::vector<std::string>>& listing) {
  for (u32 base : kBases) {
    auto it = listing.find(base);
    ASSERT_NE(it, listing.end()) << std::hex << base;
    ASSERT_EQ(it->second.size(), 65536u);
    int diffs = 0;
    std::ostringstream report;
    for (u32 op = 0; op < 65536; ++op) {
      // Matches the layout objdump saw, two bytes per opcode: 0xA000 at base 0x8C010000 is at
      // 0x8C024000.
      const u32 pc = base + 2 * op;
      const std::string ours = sh4_disassemble(sh4_decode(static_cast<u16>(op)), pc);
      if (ours != it->second[op]) {
        if (++diffs <= 20) {
          char head[32];
          std::snprintf(head, sizeof head, "%08x %04x: ", pc, op);
          report << head << "ours '" << ours << "' objdump '" << it->second[op] << "'\n";
        }
      }
    }
    EXPECT_EQ(diffs, 0) << report.str();
  }
}

TEST(Disassembler, MatchesCheckedInObjdumpListing) {
  const std::string text = gunzip_file(VEXIL_INTERP_GOLDEN_DIR "/disasm.txt.gz");
  ASSERT_FALSE(text.empty()) << "cannot read the golden listing";
  std::istringstream in(text);
  expect_listing_matches(parse_listing(in));
}

// The same comparison against the installed binutils, when present.
TEST(Disassembler, MatchesLiveObjdump) {
  const std::string objdump = VEXIL_SH4_OBJDUMP;
  if (objdump.empty()) GTEST_SKIP() << "sh4-linux-gnu-objdump not found";
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vexil_disasm_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  const auto bin = dir / "all.bin";
  {
    std::ofstream f(bin, std::ios::binary);
    for (u32 op = 0; op < 65536; ++op) {
      // Low byte first, to match the -EL given to objdump: 0xE3FF is written as FF E3.
      const char b[2] = {static_cast<char>(op & 0xFF), static_cast<char>(op >> 8)};
      f.write(b, 2);
    }
  }
  std::map<u32, std::vector<std::string>> listing;
  for (u32 base : kBases) {
    char cmd[1024];
    std::snprintf(cmd, sizeof cmd, "%s -D -b binary -m sh4 -EL --adjust-vma=0x%x %s",
                  objdump.c_str(), base, bin.string().c_str());
    FILE* p = popen(cmd, "r");
    ASSERT_NE(p, nullptr);
    auto& texts = listing[base];
    // An opcode for which no line is parsed keeps an empty text and so shows up as a difference.
    texts.assign(65536, "");
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
      unsigned addr = 0;
      int consumed = 0;
      // %n does not count towards sscanf's result, so a match returns 1. A heading such as
      // "8c010000 <.data>:" also returns 1, but consumed stays 0 there and the tab test rejects
      // it.
      if (std::sscanf(line, " %x:%n", &addr, &consumed) != 1 || line[consumed] != '\t') continue;
      // "ADDR:\tLL HH       \tTEXT[\t! comment]"
      const char* t = std::strchr(line + consumed + 1, '\t');
      if (!t) continue;
      std::string s(t + 1);
      if (auto bang = s.find("\t!"); bang != std::string::npos) s.resize(bang);
      for (char& ch : s) if (ch == '\t') ch = ' ';
      while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
      // Address 0x8C010006 at base 0x8C010000 gives opcode 3. An address below the base wraps to a
      // large value, which the range check drops.
      const u32 op = (addr - base) / 2;
      if (op < 65536) texts[op] = s;
    }
    ASSERT_EQ(pclose(p), 0);
  }
  std::filesystem::remove_all(dir);
  expect_listing_matches(listing);
}

TEST(Decoder, CountsAndDisjointRows) {
  u32 decoded = 0;
  for (u32 op = 0; op < 65536; ++op) {
    u32 matches = 0;
    for (const OpcodePattern& p : kOpcodePatterns) matches += (op & p.mask) == p.match;
    // With no opcode matching two rows, the order of the rows cannot affect which one is found.
    EXPECT_LE(matches, 1u) << std::hex << op;
    const DecodedInstruction d = sh4_decode(static_cast<u16>(op));
    EXPECT_EQ(d.opcode, op);
    if (d.kind != kInvalid) {
      ++decoded;
    } else {
      // The OR is zero only if all four fields are, so an undecoded opcode carries no stray
      // operands.
      EXPECT_EQ(d.rn | d.rm | d.bank | d.extra, 0);
      EXPECT_EQ(d.imm, 0);
    }
  }
  // This leaves 6503 opcodes undecoded; a changed mask or an added row normally moves the total.
  EXPECT_EQ(decoded, 59033u);
  // Kinds follow the table's order, starting at 1: row 0 is kind 1 and row 210 is kind 211.
  for (u32 i = 0; i < 211; ++i) EXPECT_EQ(kOpcodePatterns[i].kind, i + 1);
}

TEST(Decoder, Fields) {
  DecodedInstruction d = sh4_decode(0xE3FF);
  EXPECT_EQ(d.kind, kMovImm);
  EXPECT_EQ(d.rn, 3);
  EXPECT_EQ(d.imm, -1);
  EXPECT_EQ(sh4_disassemble(d, 0), "mov #-1,r3");

  // The register nibble 6 is binary 01 10: the upper pair times 4 gives rn 4, the lower pair times
  // 4 gives rm 8.
  d = sh4_decode(0xF6ED);
  EXPECT_EQ(d.kind, kFipr);
  EXPECT_EQ(d.rn, 4);
  EXPECT_EQ(d.rm, 8);

  d = sh4_decode(0x403A);
  EXPECT_EQ(d.kind, kLdcSgr);
  EXPECT_EQ(d.extra, 1);
  EXPECT_EQ(d.rm, 0);
  EXPECT_EQ(sh4_decode(0x4036).extra, 1);
  d = sh4_decode(0x003A);
  EXPECT_EQ(d.kind, kStcSgr);
  EXPECT_EQ(d.extra, 0);

  d = sh4_decode(0x4F8E);  // ldc r15,r0_bank
  EXPECT_EQ(d.kind, kLdcBank);
  EXPECT_EQ(d.rm, 15);
  EXPECT_EQ(d.bank, 0);
  d = sh4_decode(0x01F2);  // stc r7_bank,r1
  EXPECT_EQ(d.kind, kStcBank);
  EXPECT_EQ(d.rn, 1);
  EXPECT_EQ(d.bank, 7);

  // The displacement is stored unscaled: imm is 3, and the 6 in the text is 3 times the word size.
  d = sh4_decode(0x8123);  // mov.w r0,@(6,r2)
  EXPECT_EQ(d.rm, 2);
  EXPECT_EQ(d.rn, 0);
  EXPECT_EQ(d.imm, 3);
  EXPECT_EQ(sh4_decode(0xC7FF).imm, 255);  // mova: zero-extended
  EXPECT_EQ(sh4_decode(0x88FF).imm, -1);   // cmp/eq #imm: sign-extended
  EXPECT_EQ(sh4_decode(0xCBFF).imm, 255);  // or #imm: zero-extended
  EXPECT_EQ(sh4_decode(0x9FFF).imm, 255);  // mov.w @(disp,pc): zero-extended
  EXPECT_EQ(sh4_decode(0xAFFF).imm, -1);
  EXPECT_EQ(sh4_decode(0x8BFE).imm, -2);
  EXPECT_EQ(sh4_decode(0xF9FD).rn, 8);  // ftrv xmtrx,fv8
}

TEST(Decoder, PcRelativeTargets) {
  EXPECT_EQ(sh4_disassemble(sh4_decode(0xA000), 0x8C010000), "bra 0x8c010004");
  // The 12-bit displacement 0x800 is -2048, so the target is 0x100 + 4 - 4096, wrapped to 32 bits.
  EXPECT_EQ(sh4_pc_relative_target(sh4_decode(0xA800), 0x100), 0xFFFFF104u);
  // Long loads and mova round pc + 4 down to a multiple of 4 first: 0x8C000106 becomes 0x8C000104,
  // plus 1 * 4. The word load below does not round: 0x8C000106 plus 1 * 2 gives the same address.
  EXPECT_EQ(sh4_pc_relative_target(sh4_decode(0xD001), 0x8C000102), 0x8C000108u);
  EXPECT_EQ(sh4_pc_relative_target(sh4_decode(0x9001), 0x8C000102), 0x8C000108u);
  EXPECT_EQ(sh4_pc_relative_target(sh4_decode(0xC701), 0x8C000102), 0x8C000108u);
  EXPECT_EQ(sh4_pc_relative_target(sh4_decode(0x312C), 0x8C000102), 0u);  // add
  EXPECT_EQ(sh4_disassemble(sh4_decode(0x5123), 0x1234), "mov.l @(12,r2),r1");
  for (u16 op : {0x0000, 0xFFFF, 0x8C01}) {
    char want[16];
    std::snprintf(want, sizeof want, ".word 0x%04x", op);
    EXPECT_EQ(sh4_disassemble(sh4_decode(op), 0), want);
  }
}

TEST(Decoder, DelaySlotsAndNames) {
  u32 with_slot = 0;
  // Runs over the kinds, not the opcodes, so each branch form counts once.
  for (u32 k = 0; k < kKindCount; ++k) with_slot += sh4_has_delay_slot(static_cast<u8>(k));
  EXPECT_EQ(with_slot, 10u);
  EXPECT_TRUE(sh4_has_delay_slot(kRte));
  EXPECT_FALSE(sh4_has_delay_slot(kBt));
  EXPECT_STREQ(sh4_mnemonic(kInvalid), ".word");
  EXPECT_STREQ(sh4_mnemonic(kFmovPop), "fmov");
  EXPECT_STREQ(sh4_control_register_name(kStslFpscr), "fpscr");
  // A kind that names no control register gets "?" rather than a null pointer.
  EXPECT_STREQ(sh4_control_register_name(kAdd), "?");
}

}  // namespace
}  // namespace vexil::sh4
