/*
 * Drives the GD-ROM part of the emulated BIOS through its guest call and checks request handling,
 * transfer timing, replies, the interrupt and trace output. A request goes through three calls:
 * function 0 queues it and returns an id, function 2 starts it, and function 1 reports its status
 * and hands over the result words. Sector reads run afterwards as scheduler steps, so tests move
 * either the guest clock or the scheduler; the other commands tried here finish inside function 2.
 * A finished request blocks new ones until a check fetches it or initialisation drops it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bios_rig.h"
#include "holly/intc.h"
#include "support/env.h"

namespace vexil::test {
namespace {

constexpr u32 kParams = 0x8C00F000;
constexpr u32 kResults = 0x8C00F100;
constexpr u32 kFail = 0xFFFFFFFF;

struct GdromTest : testing::Test {
  BiosRig rig;
  std::unique_ptr<StampDisc> disc = StampDisc::cd();

  void SetUp() override { rig.bios.disc = disc.get(); }
  // Clears the four parameter words first, so a shorter list is followed by zeros instead of the
  // previous command's values. Returns the request id, or 0 when the BIOS refuses the command.
  u32 send(u32 command, std::initializer_list<u32> params) {
    rig.put_words(kParams, {0, 0, 0, 0});
    rig.put_words(kParams, params);
    return rig.gd(0, command, kParams);
  }
  // Sends a command, starts it, and returns its status through a check.
  u32 run(u32 command, std::initializer_list<u32> params) {
    // A command that finishes in the main-loop call comes back as 2 and is fetched by this check;
    // a sector read comes back as 1, still pending on the scheduler.
    const u32 id = send(command, params);
    EXPECT_NE(id, 0u);
    rig.gd(2);
    return rig.gd(1, id, kResults);
  }
  std::vector<u32> results() {
    std::vector<u32> r;
    for (u32 i = 0; i < 4; ++i) r.push_back(rig.m.read32(kResults + 4 * i));
    return r;
  }
  void expect_sector(u32 address, u32 lba) {
    EXPECT_EQ(rig.bytes(address, 2048), stamped_sector(lba)) << std::hex << address;
  }
};

TEST_F(GdromTest, LongReadMovesFiveSectorsPerStep) {
  rig.c.cycles = 5000;
  EXPECT_EQ(send(16, {45150, 10, 0x8C010000, 0}), 1u);
  EXPECT_EQ(rig.bios.gd.status, 1);
  EXPECT_EQ(rig.deadline(), sched::kDisarmed);
  EXPECT_EQ(rig.gd(2), 0u);
  // The delay counts from the end of the call, after its 300 cycles: 5000 + 2 * 300 + 1000000 =
  // 1005600.
  const u64 first = rig.c.cycles + 1000000;
  EXPECT_EQ(rig.deadline(), first);
  // A second main-loop call leaves the running read alone.
  rig.gd(2);
  EXPECT_EQ(rig.deadline(), first);

  rig.sys.scheduler.run_until(first - 1);
  EXPECT_EQ(rig.bios.gdrom_sectors_read, 0u);
  rig.sys.scheduler.run_until(first);
  for (u32 k = 0; k < 5; ++k) expect_sector(0x8C010000 + 2048 * k, 45000 + k);
  EXPECT_EQ(rig.m.read32(0x8C010000 + 2048 * 5), 0u);
  // Result word 2 counts the bytes moved so far: 5 * 2048 = 10240. The five sectors left take 5 *
  // 4096 = 20480 cycles from this step's own due time.
  EXPECT_EQ(rig.bios.gd.results[2], 10240u);
  EXPECT_EQ(rig.deadline(), first + 20480);
  EXPECT_EQ(rig.bios.gd.status, 1);
  EXPECT_FALSE(rig.irq14());

  rig.sys.scheduler.run_until(first + 20480);
  for (u32 k = 5; k < 10; ++k) expect_sector(0x8C010000 + 2048 * k, 45000 + k);
  EXPECT_EQ(rig.bios.gd.status, 2);
  EXPECT_TRUE(rig.irq14());
  EXPECT_EQ(rig.bios.gdrom_sectors_read, 10u);
  EXPECT_EQ(rig.deadline(), sched::kDisarmed);

  // Not fetched yet: a new command is refused.
  EXPECT_EQ(send(17, {45150, 1, 0x8C010000, 0}), 0u);
  EXPECT_EQ(rig.bios.gd.command, 16u);
  // The first check after completion reports 2 and frees the request, so repeating it gives 0, as
  // does an id that was never issued.
  EXPECT_EQ(rig.gd(1, 1, kResults), 2u);
  EXPECT_EQ(results(), (std::vector<u32>{0, 0, 20480, 0}));
  EXPECT_EQ(rig.gd(1, 1, kResults), 0u);
  EXPECT_EQ(rig.gd(1, 7, 0), 0u);
  // Clearing the interrupt.
  EXPECT_EQ(rig.gd(5), 0u);
  EXPECT_FALSE(rig.irq14());
  EXPECT_EQ(send(17, {45150, 1, 0x8C010000, 0}), 2u);
  EXPECT_EQ(rig.stat("gdrom"), 9u);
  // run_until moves the scheduler and not the guest clock, so only the nine calls at 300 cycles
  // show here.
  EXPECT_EQ(rig.c.cycles, 5000u + 9 * 300);
}

TEST_F(GdromTest, ShortReadAndCatchUpAfterTheCallsCost) {
  const u32 id = send(16, {45150 + 100, 3, 0x8C010000, 0});
  rig.gd(2);
  const u64 due = rig.c.cycles + 3 * 4096;
  EXPECT_EQ(rig.deadline(), due);
  // A check 300 cycles before the deadline finds the read done: the call's
  // cost is counted before the scheduler catches up.
  rig.c.cycles = due - 300;
  EXPECT_EQ(rig.gd(1, id, kResults), 2u);
  EXPECT_EQ(results(), (std::vector<u32>{0, 0, 3 * 2048, 0}));
  for (u32 k = 0; k < 3; ++k) expect_sector(0x8C010000 + 2048 * k, 45100 + k);
  EXPECT_TRUE(rig.irq14());
}

TEST_F(GdromTest, ReadTimingsTable) {
  struct Case {
    u32 sectors;
    std::vector<u64> steps;  // delay before each step
  };
  // With more than five sectors left a step waits 1000000 cycles and moves five; otherwise it
  // waits 4096 per remaining sector and moves the rest. For 12 sectors, 12 and 7 left give two
  // long waits, then 2 left give 8192.
  const Case cases[] = {{1, {4096}},
                        {5, {20480}},
                        {6, {1000000, 4096}},
                        {11, {1000000, 1000000, 4096}},
                        {12, {1000000, 1000000, 8192}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sectors);
    // Drops the finished request of the previous case, which was not fetched and would make the
    // BIOS refuse the next command.
    rig.gd(3);
    // run_until left the guest clock behind the scheduler; the two must agree before delays are
    // measured from it.
    rig.c.cycles = rig.sys.scheduler.now;
    send(16, {45150, k.sectors, 0x8C010000, 0});
    rig.gd(2);
    u64 t = rig.c.cycles;
    for (size_t i = 0; i < k.steps.size(); ++i) {
      t += k.steps[i];
      ASSERT_EQ(rig.deadline(), t) << i;
      rig.sys.scheduler.run_until(t);
    }
    EXPECT_EQ(rig.bios.gd.status, 2);
    EXPECT_EQ(rig.bios.gd.results[2], k.sectors * 2048);
  }
}

TEST_F(GdromTest, EmptyReadFinishesAtItsFirstStep) {
  const u32 id = send(16, {45150, 0, 0x8C010000, 0});
  rig.gd(2);
  // 4096 cycles per sector would give no delay at all here, so an empty read has a fixed wait of
  // 1000.
  EXPECT_EQ(rig.deadline(), rig.c.cycles + 1000);
  rig.sys.scheduler.run_until(rig.deadline());
  EXPECT_EQ(rig.bios.gd.status, 2);
  EXPECT_TRUE(rig.irq14());
  EXPECT_EQ(rig.gd(1, id, kResults), 2u);
  EXPECT_EQ(results(), (std::vector<u32>{0, 0, 0, 0}));
  EXPECT_EQ(rig.m.read32(0x8C010000), 0u);
}

TEST_F(GdromTest, EmptyReadFinishesForATitleThatPollsFasterThanItsDelay) {
  // The test title's own loop costs about 626 cycles per main-loop call
  // (300 of them the call's own): the first step must still come.
  const u32 id = send(16, {45150, 0, 0x8C010000, 0});
  u32 status = 1;
  // One turn costs 326 + 300 + 300 = 926 cycles, under the 1000-cycle delay. Were the timer armed
  // again by each main-loop call, the step would stay out of reach; armed once, it falls due in
  // the second turn. The limit of 20 ends the loop if it never does.
  for (int call = 0; call < 20 && status == 1; ++call) {
    rig.c.cycles += 326;
    rig.gd(2);
    status = rig.gd(1, id, kResults);
  }
  EXPECT_EQ(status, 2u);
  EXPECT_TRUE(rig.irq14());
  EXPECT_EQ(results(), (std::vector<u32>{0, 0, 0, 0}));
}

TEST_F(GdromTest, ReadsIntoTheTopOfRamWrapThroughTheMirror) {
  // Sectors at 0x8CFFF400 (fits), 0x8CFFFC00 (crosses the end) and 0x8D000400.
  send(16, {45150, 3, 0x8CFFF400, 0});
  rig.gd(2);
  rig.sys.scheduler.run_until(rig.deadline());
  ASSERT_EQ(rig.bios.gd.status, 2);
  const u8* ram = rig.sys.memory.main_ram();
  const auto s0 = stamped_sector(45000), s1 = stamped_sector(45001), s2 = stamped_sector(45002);
  EXPECT_EQ(std::memcmp(ram + 0xFFF400, s0.data(), 2048), 0);
  EXPECT_EQ(std::memcmp(ram + 0xFFFC00, s1.data(), 1024), 0);
  EXPECT_EQ(std::memcmp(ram, s1.data() + 1024, 1024), 0);
  EXPECT_EQ(std::memcmp(ram + 0x400, s2.data(), 2048), 0);
}

TEST_F(GdromTest, WriteSectorAtEveryAlignmentNearTheTop) {
  const auto data = stamped_sector(9);
  // Covers a sector that ends exactly at the top, odd and halfword addresses that cross it, the
  // uncached alias at 0xAC, and 0x0FFFFC00, whose second half passes 0x0FFFFFFF. Just the first
  // byte is compared.
  for (u32 a : {0x8CFFF800u, 0x8CFFF801u, 0x8CFFFFFEu, 0xACFFFC00u, 0x0FFFFC00u, 0x8CFFFFFFu}) {
    SCOPED_TRACE(a);
    rig.bios.write_sector(rig.m, a, data.data());
    EXPECT_EQ(rig.m.read8(a), data[0]);
  }
}

TEST_F(GdromTest, ObservedWritesSeeEveryWordOfASector) {
  const auto data = stamped_sector(3);
  std::vector<std::pair<u32, u32>> seen;
  // The watch range spans one sector in physical addresses, while the hook is given the guest
  // address, 0x8C010000 and up.
  rig.sys.memory.watch_begin = 0x0C010000;
  rig.sys.memory.watch_end = 0x0C010800;
  rig.sys.memory.watch_hook = [&](u32 a, u32 v, u32 size) {
    EXPECT_EQ(size, 4u);
    seen.emplace_back(a, v);
  };
  rig.bios.write_sector(rig.m, 0x8C010000, data.data());
  ASSERT_EQ(seen.size(), 512u);
  for (u32 i = 0; i < 512; ++i) {
    u32 w;
    std::memcpy(&w, data.data() + 4 * i, 4);
    EXPECT_EQ(seen[i], std::make_pair(0x8C010000 + 4 * i, w));
  }
  EXPECT_EQ(rig.bytes(0x8C010000, 2048), data);

  // Hashed writes: the same hash as the guest's own 512 word stores.
  rig.sys.memory.watch_hook = nullptr;
  rig.sys.memory.write_hash_enabled = true;
  rig.sys.memory.write_hash = 0;
  rig.bios.write_sector(rig.m, 0x8C020000, data.data());
  const u64 from_sector = rig.sys.memory.write_hash;
  rig.sys.memory.write_hash = 0;
  for (u32 i = 0; i < 512; ++i) {
    u32 w;
    std::memcpy(&w, data.data() + 4 * i, 4);
    rig.m.write32(0x8C020000 + 4 * i, w);
  }
  EXPECT_EQ(rig.sys.memory.write_hash, from_sector);
  EXPECT_NE(from_sector, 0u);
}

TEST_F(GdromTest, AbortDisarmsAndALaterStepDoesNothing) {
  const u32 id = send(16, {45150, 10, 0x8C010000, 0});
  rig.gd(2);
  // An abort must name the request in hand; a wrong id fails and leaves the transfer armed.
  EXPECT_EQ(rig.gd(8, id + 1), kFail);
  EXPECT_NE(rig.deadline(), sched::kDisarmed);
  EXPECT_EQ(rig.gd(8, id), 0u);
  EXPECT_EQ(rig.deadline(), sched::kDisarmed);
  EXPECT_EQ(rig.bios.gd.status, 0);
  // Runs a step by hand, as if the event had still fired after the abort; it must move no data and
  // raise no interrupt.
  rig.bios.transfer_step();
  EXPECT_EQ(rig.bios.gdrom_sectors_read, 0u);
  EXPECT_EQ(rig.m.read32(0x8C010000), 0u);
  EXPECT_FALSE(rig.irq14());
}

TEST_F(GdromTest, ResetAndInit) {
  const u32 id = send(31, {1, 2, 3, 4});
  // Function 9 drops the queued request but keeps the id counter, so the next command gets 2.
  // Function 3 below also restarts ids at 1 and puts the default mode words back, such as 3600 in
  // word 1.
  EXPECT_EQ(rig.gd(9), 0u);
  EXPECT_EQ(rig.bios.gd.status, 0);
  EXPECT_EQ(rig.bios.gd.request_id, kFail);
  EXPECT_EQ(rig.gd(1, id, kResults), 0u);
  EXPECT_EQ(send(31, {1, 2, 3, 4}), 2u);
  rig.gd(2);
  EXPECT_EQ(rig.bios.gd.mode_words[3], 4u);
  EXPECT_EQ(rig.gd(3), 0u);
  EXPECT_EQ(rig.bios.gd.status, 0);
  EXPECT_EQ(rig.bios.gd.request_id, 0u);
  EXPECT_EQ(rig.bios.gd.next_request_id, 1u);
  EXPECT_EQ(rig.bios.gd.mode_words[1], 3600u);
  EXPECT_EQ(send(30, {0x8C020000}), 1u);
}

TEST_F(GdromTest, FunctionTable) {
  struct Case {
    u32 fn;
    u32 r0;
    const char* key;
  };
  const Case cases[] = {{6, kFail, "gdrom.streaming_unsupported"},
                        {7, kFail, "gdrom.streaming_unsupported"},
                        {12, kFail, "gdrom.streaming_unsupported"},
                        {13, kFail, "gdrom.streaming_unsupported"},
                        {10, 0, nullptr},
                        {11, 0, nullptr},
                        {14, kFail, "gdrom.unknown_fn"},
                        {0xFFFFFFFE, kFail, "gdrom.unknown_fn"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fn);
    rig.bios.stats.clear();
    EXPECT_EQ(rig.gd(k.fn), k.r0);
    std::map<std::string, u64, std::less<>> want{{"gdrom", 1}};
    if (k.key) want[k.key] = 1;
    EXPECT_EQ(rig.bios.stats, want);
  }
}

TEST_F(GdromTest, CommandTable) {
  struct Case {
    u32 command;
    std::vector<u32> params;
    u32 status;
    u32 bytes;       // results[2]
    const char* key;  // counted, or null
  };
  // Unknown commands are accepted with an id like the rest and fail when the main-loop call runs
  // them: the check returns 0xFFFFFFFF and result word 0 is 5.
  const Case cases[] = {
      {20, {}, 2, 0, "gdrom.cdda"}, {21, {}, 2, 0, "gdrom.cdda"}, {22, {}, 2, 0, "gdrom.cdda"},
      {23, {}, 2, 0, "gdrom.cdda"}, {27, {}, 2, 0, "gdrom.cdda"}, {32, {}, 2, 0, "gdrom.cdda"},
      {33, {}, 2, 0, "gdrom.cdda"}, {24, {}, 2, 0, nullptr},       {30, {0x8C020000}, 2, 10, nullptr},
      {31, {0, 3600, 25, 8}, 2, 10, nullptr},                     {40, {0x8C020000}, 2, 0, nullptr},
      {99, {}, kFail, 0, "gdrom.unknown_cmd"},                    {18, {}, kFail, 0, "gdrom.unknown_cmd"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.command);
    rig.gd(3);
    rig.bios.stats.clear();
    rig.put_words(kParams, {0, 0, 0, 0});
    for (size_t i = 0; i < k.params.size(); ++i) rig.m.write32(kParams + 4 * i, k.params[i]);
    const u32 sent = rig.gd(0, k.command, kParams);
    EXPECT_EQ(sent, 1u);
    rig.gd(2);
    EXPECT_EQ(rig.gd(1, sent, kResults), k.status);
    EXPECT_EQ(results(), (std::vector<u32>{k.status == kFail ? 5u : 0u, 0, k.bytes, 0}));
    if (k.key) EXPECT_EQ(rig.stat(k.key), 1u);
    else EXPECT_EQ(rig.bios.stats.size(), 1u);  // "gdrom" only
    EXPECT_EQ(rig.bios.gd.status, 0);
  }
  // Mode words read back, then the version reply.
  run(31, {7, 6, 5, 4});
  run(30, {0x8C020000});
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(rig.m.read32(0x8C020000 + 4 * i), 7 - i);
  // Twenty marker bytes under a 16-byte reply, 15 characters and a 2, so byte 16 shows whether it
  // writes too far.
  rig.put_words(0x8C020000, {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA});
  run(40, {0x8C020000});
  const auto v = rig.bytes(0x8C020000, 17);
  EXPECT_EQ(std::string(v.begin(), v.begin() + 15), "GDC Version 1.1");
  EXPECT_EQ(v[15], 2);
  EXPECT_EQ(v[16], 0xAA);
}

TEST_F(GdromTest, SubcodeBytes) {
  for (u32 count : {0u, 1u, 2u, 150u}) {
    SCOPED_TRACE(count);
    for (u32 i = 0; i < 128; i += 4) rig.m.write32(0x8C020000 + i, 0xAAAAAAAA);
    EXPECT_EQ(run(34, {0, count, 0x8C020000}), 2u);
    const u32 n = count < 100 ? count : 100;
    EXPECT_EQ(results()[2], n);
    const auto b = rig.bytes(0x8C020000, 128);
    for (u32 i = 0; i < 128; ++i) {
      // The reply is capped at 100 bytes (150 asks for 100) and is zero but for a 1 at byte 1,
      // which a one-byte reply does not reach. Bytes past the reply keep their 0xAA.
      const u8 want = i >= n ? 0xAA : (i == 1 && n >= 2) ? 1 : 0;
      ASSERT_EQ(b[i], want) << i;
    }
  }
}

TEST_F(GdromTest, SessionInformation) {
  struct Case {
    int disc;  // 0 none, 1 CD of one track, 2 three-track GD-ROM
    u32 area;
    std::vector<u8> bytes;
  };
  // Bytes 3 to 5 are a frame address, high byte first, 150 above the LBA. Area 0 gives the disc's
  // end: 0x08624A = 549450 = 549300 + 150, and 0x00EAF6 = 60150 for the CD. Area 2 on the
  // three-track disc gives track 3's start, 0x00B05E = 45150. The remaining cases answer 150.
  const Case cases[] = {{2, 0, {1, 0, 3, 0x08, 0x62, 0x4A}},
                        {2, 2, {1, 0, 3, 0x00, 0xB0, 0x5E}},
                        {2, 1, {1, 0, 1, 0, 0, 150}},
                        {1, 0, {1, 0, 1, 0x00, 0xEA, 0xF6}},
                        {1, 2, {1, 0, 1, 0, 0, 150}},
                        {0, 0, {1, 0, 1, 0, 0, 150}}};
  auto gd = StampDisc::gd();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.disc * 10 + k.area);
    rig.bios.disc = k.disc == 0 ? nullptr : k.disc == 1 ? disc.get() : gd.get();
    EXPECT_EQ(run(35, {k.area, 0x8C020000}), 2u);
    EXPECT_EQ(results()[2], 6u);
    EXPECT_EQ(rig.bytes(0x8C020000, 6), k.bytes);
  }
}

TEST_F(GdromTest, TableOfContents) {
  // High-density area of a CD, and any area without a disc: all ones.
  for (bool with_disc : {true, false}) {
    rig.bios.disc = with_disc ? disc.get() : nullptr;
    // One word more than the 102 of the table, so that the check at byte 408 can see an overrun.
    for (u32 i = 0; i < 103; ++i) rig.m.write32(0x8C020000 + 4 * i, 0);
    EXPECT_EQ(run(19, {1, 0x8C020000}), 2u);
    EXPECT_EQ(results()[2], 408u);
    for (u32 i = 0; i < 102; ++i) ASSERT_EQ(rig.m.read32(0x8C020000 + 4 * i), kFail) << i;
    EXPECT_EQ(rig.m.read32(0x8C020000 + 408), 0u);
  }
  rig.bios.disc = disc.get();
  gdrom::Toc toc;
  disc->build_toc(0, toc);
  run(19, {0, 0x8C020000});
  for (u32 i = 0; i < 102; ++i) EXPECT_EQ(rig.m.read32(0x8C020000 + 4 * i), toc[i]) << i;
}

TEST_F(GdromTest, DriveStatus) {
  auto gd = StampDisc::gd();
  struct Case {
    gdrom::Disc* disc;
    u32 drive, type;
  };
  for (const Case& k : {Case{disc.get(), 1, 0x20}, Case{gd.get(), 1, 0x80}, Case{nullptr, 7, 0}}) {
    rig.bios.disc = k.disc;
    EXPECT_EQ(rig.gd(4, 0x8C020000), 0u);
    EXPECT_EQ(rig.m.read32(0x8C020000), k.drive);
    EXPECT_EQ(rig.m.read32(0x8C020004), k.type);
  }
}

TEST_F(GdromTest, ReadsWithoutADiscMiss) {
  rig.bios.disc = nullptr;
  rig.put_words(0x8C010000, {0x11111111});
  // Sectors that cannot be read still complete: they count as misses and in the sector and byte
  // totals, but the buffer keeps its contents.
  EXPECT_EQ(run(16, {45150, 3, 0x8C010000}), 1u);
  rig.sys.scheduler.run_until(rig.deadline());
  EXPECT_EQ(rig.stat("gdrom.read_miss"), 3u);
  EXPECT_EQ(rig.bios.gdrom_sectors_read, 3u);
  EXPECT_EQ(rig.m.read32(0x8C010000), 0x11111111u);
  EXPECT_EQ(rig.bios.gd.status, 2);
  EXPECT_EQ(rig.bios.gd.results[2], 3u * 2048);
  EXPECT_TRUE(rig.irq14());
  // Frame addresses below 150 and beyond the disc miss as well.
  rig.bios.disc = disc.get();
  for (u32 fad : {10u, 0xFFFFFFu}) {
    // The finished read has to be fetched before the next command is accepted.
    EXPECT_EQ(rig.gd(1, rig.bios.gd.request_id, 0), 2u);
    EXPECT_EQ(run(16, {fad, 1, 0x8C010000}), 1u);
    ASSERT_NE(rig.deadline(), sched::kDisarmed);
    rig.sys.scheduler.run_until(rig.deadline());
  }
  EXPECT_EQ(rig.stat("gdrom.read_miss"), 5u);
  EXPECT_EQ(rig.m.read32(0x8C010000), 0x11111111u);
}

TEST_F(GdromTest, DestroyedBiosLeavesAnInertEvent) {
  // A second BIOS on the same machine takes over as the installed one, so the calls below reach it
  // and arm its own event.
  auto other = std::make_unique<hle::Bios>(rig.sys);
  other->disc = disc.get();
  other->install();
  const u32 event = other->gdrom_event;
  rig.put_words(kParams, {45150, 3, 0x8C010000, 0});
  rig.gd(0, 16, kParams);
  rig.gd(2);
  ASSERT_NE(rig.sys.scheduler.events[event].deadline, sched::kDisarmed);
  other.reset();
  EXPECT_EQ(hle::Bios::installed(), nullptr);
  EXPECT_EQ(rig.sys.scheduler.events[event].deadline, sched::kDisarmed);
  // The slot outlives its BIOS in the scheduler; calling it directly must do nothing, as its owner
  // is gone.
  rig.sys.scheduler.events[event].callback(0, 0);
  rig.bios.install();
}

// The trace is switched once per process, so it runs in a fresh child.
TEST(GdromTrace, LinesForSendCheckAndDriveStatus) {
  // The threadsafe style runs the test binary again for the child. There the variable is set
  // before the machine is built, and descriptor 2 is pointed at a temporary file, then restored so
  // that a mismatch prints to the real stderr. Adding 8192 cycles covers the two sectors (2 *
  // 4096), so the check reports 2 with 4096 bytes. Exit code 0 means the text matched exactly.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::testkit::set_env("VEXIL_TRACE_GDROM", "1");
        BiosRig rig;
        auto disc = StampDisc::cd();
        rig.bios.disc = disc.get();
        std::fflush(stderr);
        const int saved = dup(2);
        std::FILE* out = std::tmpfile();
        dup2(fileno(out), 2);
        rig.put_words(kParams, {45150, 2, 0x8C010000, 0});
        rig.gd(0, 16, kParams);
        rig.gd(2);
        rig.c.cycles += 8192;
        rig.gd(1, 1, kResults);
        rig.gd(4, 0x8C020000);
        rig.c.r[6] = 0xFFFFFFFF;  // the miscellaneous GD call is not traced
        rig.c.r[7] = 0;
        rig.call_vector(hle::kBiosGdromVector);
        rig.gd(99);
        std::fflush(stderr);
        dup2(saved, 2);
        std::string text(4096, '\0');
        std::rewind(out);
        text.resize(std::fread(text.data(), 1, text.size(), out));
        const std::string want =
            "gdrom fn  0 r4 00000010 r5 8c00f000 -> r0 00000001  [status 1 cmd 16 remaining 0 "
            "total 0 req 1] params 0000b05e 00000002 8c010000 00000000\n"
            "gdrom fn  2 r4 00000000 r5 00000000 -> r0 00000000  [status 1 cmd 16 remaining 2 "
            "total 2 req 1]\n"
            "gdrom fn  1 r4 00000001 r5 8c00f100 -> r0 00000002  [status 0 cmd 16 remaining 0 "
            "total 2 req 1] res 0 0 4096 0\n"
            "gdrom fn  4 r4 8c020000 r5 00000000 -> r0 00000000  [status 0 cmd 16 remaining 0 "
            "total 2 req 1] drv 1 type 32\n"
            "gdrom fn 99 r4 00000000 r5 00000000 -> r0 ffffffff  [status 0 cmd 16 remaining 0 "
            "total 2 req 1]\n";
        if (text != want) std::fprintf(stderr, "got:\n%s", text.c_str());
        std::exit(text == want ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vexil::test
