/*
 * Checks the DMA engine of the Maple bus by laying descriptor tables in emulated RAM, starting
 * walks through the registers and running the scheduler to the completion event. Devices are
 * polled as soon as a walk starts, and their replies wait in bus.pending until the deadline, when
 * they are written to RAM and the end interrupt is raised. The tests therefore look at state on
 * both sides of that deadline. They also cover register masks, frame routing, byte order, vblank
 * triggering, runaway tables and replies that overwrite the bus's own registers.
 */
#include "maple/bus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "holly/intc.h"
#include "maple/controller.h"
#include "maple/jump_pack.h"
#include "maple/memory_card.h"
#include "mem/dc_memory.h"
#include "sched/scheduler.h"
#include "sh4/onchip/intc.h"
#include "support/env.h"

namespace vexil::maple {
namespace {

// MDSTAR keeps only bits 5 to 28, so a table address must be a multiple of 32, as 0x0C001000 is,
// or the walk would start below the table.
constexpr u32 kTable = 0x0C001000;
constexpr u32 kRecv = 0x0C002000;
constexpr u32 kRecv2 = 0x0C003000;

// Records every frame it is handed and answers with fixed bytes.
struct FakeDevice final : Device {
  struct Call {
    u32 command;
    std::vector<u32> payload;
  };
  u32 function_code() const override { return 0x12345678; }
  byte handle(u32 command, const u32* payload, u64 word_count, std::vector<byte>& reply) override {
    // The words are copied so that a test can compare them after the walk has ended; a word_count
    // of 0 records an empty payload.
    calls.push_back({command, std::vector<u32>(payload, payload + word_count)});
    // The answer is appended without a header. The bus builds the header word from the returned
    // code, the addresses and the number of whole words.
    reply.insert(reply.end(), answer.begin(), answer.end());
    return code;
  }
  std::vector<Call> calls;
  std::vector<byte> answer;
  byte code = 8;
};

// Members are built in declaration order, and bus takes references to the scheduler, holly and the
// memory, so it must stay last. Likewise sh4_intc must come before holly, which keeps its address.
struct Rig {
  sched::Scheduler scheduler;
  sh4::Intc sh4_intc;
  holly::Intc holly{&sh4_intc};
  std::unique_ptr<mem::DcMemory> memory = std::make_unique<mem::DcMemory>();
  Bus bus{scheduler, holly, *memory};

  void w(u32 a, u32 v) { memory->write32(a, v); }
  u32 r(u32 a) { return memory->read32(a); }
  // Lays out descriptors from a: each is {instruction, receive, header, payload...}.
  void table(u32 a, const std::vector<std::vector<u32>>& descriptors) {
    // The address runs on across descriptors without gaps, because the bus finds the next one
    // directly after the payload of the last. The low byte of the instruction must match the
    // payload words given, and bit 31 must mark the last descriptor.
    for (const auto& d : descriptors)
      for (u32 word : d) {
        w(a, word);
        a += 4;
      }
  }
  // MDST has to be written last: it starts nothing while MDEN is clear, and the walk reads the
  // table address at once.
  void start(u32 table_address = kTable) {
    bus.write(Bus::kMdstar, table_address, 4);
    bus.write(Bus::kMden, 1, 4);
    bus.write(Bus::kMdst, 1, 4);
  }
  u64 deadline() const { return scheduler.events[bus.event].deadline; }
  // The deadline is read once, before the run, so a walk started from inside the completion stays
  // pending.
  void finish() { scheduler.run_until(deadline()); }
  // The standard port 0: controller, card in sub-slot 0, jump pack in 1.
  Controller* standard_port() {
    auto pad = std::make_unique<Controller>();
    // The bus takes ownership in connect, so the raw pointer is taken first; it can be used as
    // long as the rig keeps the pad connected.
    Controller* p = pad.get();
    bus.connect(0, std::move(pad));
    bus.connect_sub(0, 0, std::make_unique<MemoryCard>());
    bus.connect_sub(0, 1, std::make_unique<JumpPack>());
    return p;
  }
};

TEST(MapleBus, ConditionPollOfTheStandardPortTakes49881Cycles) {
  Rig rig;
  Controller* pad = rig.standard_port();
  rig.table(kTable, {{0x80000001, kRecv, 0x01002009, 0x01000000}});
  // A marker in the receive buffer shows when the reply arrives, which zeroed RAM could not show
  // for a zero word.
  rig.w(kRecv, 0xDEADBEEF);
  rig.start();

  EXPECT_EQ(rig.bus.MDST, 1u);
  EXPECT_EQ(rig.scheduler.events[rig.bus.event].name, "maple-dma");
  // Each frame costs 24 bits besides its words: two words out are 64 + 24 = 88 bits, four back are
  // 128 + 24 = 152. At 200 MHz that is 8800 cycles at 2 Mbit/s plus 41081 at 740 kbit/s, rounded
  // down.
  EXPECT_EQ(rig.deadline(), 49881u);  // 152 bits back, 88 out
  EXPECT_EQ(pad->pad_polls, 1u);      // the device answered when the DMA started
  EXPECT_EQ(rig.r(kRecv), 0xDEADBEEFu);

  rig.scheduler.run_until(49880);
  EXPECT_EQ(rig.r(kRecv), 0xDEADBEEFu);
  EXPECT_FALSE(rig.holly.is_raised(holly::HollyInterrupt::maple_dma_end));
  rig.scheduler.run_until(49881);
  // From the top byte down: 3 payload words, sender 0x20 with bits 0 and 1 for the two filled
  // sub-slots, recipient 0x00, and code 8.
  EXPECT_EQ(rig.r(kRecv), 0x03230008u);
  EXPECT_EQ(rig.r(kRecv + 4), 0x01000000u);
  EXPECT_EQ(rig.r(kRecv + 8), 0x0000FFFFu);
  EXPECT_EQ(rig.r(kRecv + 12), 0x80808080u);
  EXPECT_TRUE(rig.holly.is_raised(holly::HollyInterrupt::maple_dma_end));
  EXPECT_EQ(rig.bus.MDST, 0u);
  EXPECT_EQ(rig.bus.read(Bus::kMdst, 4), 0u);
  EXPECT_EQ(rig.bus.transfers, 1u);
  EXPECT_EQ(rig.bus.frames, 1u);
  EXPECT_EQ(rig.bus.frames_by_recipient[0x20], 1u);
  EXPECT_EQ(rig.bus.frames_by_command[9], 1u);
  EXPECT_TRUE(rig.bus.pending.empty());
}

TEST(MapleBus, RegistersMaskAndKeyTheirWrites) {
  Rig rig;
  Bus& b = rig.bus;
  EXPECT_EQ(b.read(Bus::kMsys, 4), 0x3A980000u);
  EXPECT_EQ(b.read(Bus::kMdapro, 4), 0x7F00u);
  EXPECT_EQ(b.read(Bus::kMmsel, 4), 1u);
  b.write(Bus::kMdstar, 0xFFFFFFFF, 4);
  // 0xFFFFFFFF loses its top three and low five bits.
  EXPECT_EQ(b.read(Bus::kMdstar, 4), 0x1FFFFFE0u);
  b.write(Bus::kMdtsel, 0xFF, 4);
  EXPECT_EQ(b.read(Bus::kMdtsel, 4), 1u);
  b.write(Bus::kMmsel, 0xFE, 4);
  EXPECT_EQ(b.read(Bus::kMmsel, 4), 0u);
  b.write(Bus::kMdapro, 0x12345678, 4);
  // The upper half must be 0x6155 for a write to count; this one has 0x1234 and changes nothing.
  EXPECT_EQ(b.read(Bus::kMdapro, 4), 0x7F00u);
  b.write(Bus::kMdapro, 0x61557F00, 4);
  EXPECT_EQ(b.read(Bus::kMdapro, 4), 0x7F00u);
  b.write(Bus::kMdapro, 0x6155FFFF, 4);
  // With the key present, the low half is masked to seven bits in each byte, so 0xFFFF becomes
  // 0x7F7F.
  EXPECT_EQ(b.read(Bus::kMdapro, 4), 0x7F7Fu);
  b.write(Bus::kMsys, 0x12345678, 4);
  EXPECT_EQ(b.read(Bus::kMsys, 4), 0x12345678u);
  EXPECT_EQ(b.read(Bus::kMshtcl, 4), 0u);
  EXPECT_EQ(b.read(Bus::kBase + 0x40, 4), 0u);
  // MDST starts nothing while MDEN is clear.
  b.write(Bus::kMdst, 1, 4);
  EXPECT_EQ(b.read(Bus::kMdst, 4), 0u);
  EXPECT_EQ(b.transfers, 0u);
}

TEST(MapleBus, EmptyPortGetsTheNoDeviceWord) {
  Rig rig;
  rig.standard_port();
  rig.table(kTable, {{0x80010001, kRecv, 0x01002009, 0x01000000}});  // port 1
  rig.start();
  EXPECT_EQ(rig.deadline(), 8800u);  // only the 88 bits sent
  rig.finish();
  EXPECT_EQ(rig.r(kRecv), 0xFFFFFFFFu);
  // The no-device answer is a single word; the rest of the buffer keeps its zeroes.
  EXPECT_EQ(rig.r(kRecv + 4), 0u);
  EXPECT_EQ(rig.bus.frames_to_empty_ports, 1u);
  EXPECT_TRUE(rig.holly.is_raised(holly::HollyInterrupt::maple_dma_end));
}

TEST(MapleBus, ByteSwappedModeSwapsFramesBothWays) {
  Rig rig;
  Controller* pad = rig.standard_port();
  pad->condition.buttons = 0xFFFB;
  // Only the frame's own words are swapped. The instruction and the receive address stay in normal
  // order in both modes.
  rig.table(kTable, {{0x80000001, kRecv, __builtin_bswap32(0x01002009), __builtin_bswap32(0x01000000)}});
  rig.bus.write(Bus::kMmsel, 0, 4);
  rig.start();
  EXPECT_EQ(pad->pad_polls, 1u);
  rig.finish();
  EXPECT_EQ(rig.r(kRecv), __builtin_bswap32(0x03230008u));
  EXPECT_EQ(rig.r(kRecv + 4), __builtin_bswap32(0x01000000u));
  EXPECT_EQ(rig.r(kRecv + 8), __builtin_bswap32(0x0000FFFBu));
  // This word reads the same in either byte order, so it needs no swap here.
  EXPECT_EQ(rig.r(kRecv + 12), 0x80808080u);
}

TEST(MapleBus, DisablingMidTransferWritesAndRaisesNothing) {
  Rig rig;
  rig.standard_port();
  rig.table(kTable, {{0x80000001, kRecv, 0x01002009, 0x01000000}});
  rig.w(kRecv, 0xDEADBEEF);
  rig.start();
  // Clearing MDEN after the device has answered drops the queued reply, so reaching the old
  // completion time has no effect.
  rig.bus.write(Bus::kMden, 0, 4);
  EXPECT_EQ(rig.bus.MDST, 0u);
  rig.finish();
  EXPECT_EQ(rig.r(kRecv), 0xDEADBEEFu);
  EXPECT_FALSE(rig.holly.is_raised(holly::HollyInterrupt::maple_dma_end));
  EXPECT_TRUE(rig.bus.pending.empty());
}

TEST(MapleBus, RoutesFramesByRecipientBits) {
  struct Case {
    u32 instruction_port;
    u32 recipient;
    int device;  // -1: none; 0-4: that sub-slot; 5: main
    u32 reply_recipient;
  };
  const Case cases[] = {
      {0, 0x20, 5, 0x23},  // main, with the presence bits of sub-slots 0 and 1
      {0, 0x01, 0, 0x01},
      {0, 0x02, 1, 0x02},
      {0, 0x06, 1, 0x06},  // lowest set bit
      {0, 0x04, -1, 0},    // sub-slot 2 is empty
      {0, 0x00, -1, 0},    // no device bit at all
      {0, 0xC1, 0, 0xC1},  // the port bits of the address are not used
      {1 << 16, 0x01, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "recipient 0x" << std::hex << c.recipient);
    // A new rig for each case starts the counters and the call lists from zero.
    Rig rig;
    FakeDevice* devs[6];
    auto add = [&](int i) {
      auto d = std::make_unique<FakeDevice>();
      d->answer = {1, 2, 3, 4, 5, 6};  // whole words only: one word
      devs[i] = d.get();
      if (i == 5)
        rig.bus.connect(0, std::move(d));
      else
        rig.bus.connect_sub(0, i, std::move(d));
    };
    add(5);
    add(0);
    add(1);
    // The payload length comes from the instruction's low byte, here 2, and not from the header,
    // whose top byte is 0. Sender 0x37 is an arbitrary mark that must come back as the reply's
    // recipient.
    rig.table(kTable, {{0x80000002 | c.instruction_port, kRecv, 0x00370000u | (c.recipient << 8) | 0x0E,
                        0xAAAAAAAA, 0xBBBBBBBB}});
    rig.start();
    rig.finish();
    // Only entries 0, 1 and 5 of devs are filled; the others must not be read.
    for (int i : {0, 1, 5}) {
      if (i == c.device) {
        // This has to be an ASSERT, since the next lines index calls[0].
        ASSERT_EQ(devs[i]->calls.size(), 1u) << i;
        EXPECT_EQ(devs[i]->calls[0].command, 0x0Eu);
        EXPECT_EQ(devs[i]->calls[0].payload, (std::vector<u32>{0xAAAAAAAA, 0xBBBBBBBB}));
      } else {
        EXPECT_TRUE(devs[i]->calls.empty()) << i;
      }
    }
    if (c.device < 0) {
      EXPECT_EQ(rig.r(kRecv), 0xFFFFFFFFu);
      EXPECT_EQ(rig.bus.frames_to_empty_ports, 1u);
    } else {
      // A sub-slot's reply carries the recipient byte back unchanged as its sender: for 0x06 the
      // header is 0x01063708.
      EXPECT_EQ(rig.r(kRecv), 0x01000008u | (c.reply_recipient << 16) | (0x37u << 8));
      // Bytes 1 to 4 form one little-endian word. Bytes 5 and 6 do not fill a second, so they are
      // dropped and the next word stays 0.
      EXPECT_EQ(rig.r(kRecv + 4), 0x04030201u);
      EXPECT_EQ(rig.r(kRecv + 8), 0u);
    }
    // The counter is indexed by the whole recipient byte and also counts frames that nobody
    // answered.
    EXPECT_EQ(rig.bus.frames_by_recipient[c.recipient], 1u);
  }
}

TEST(MapleBus, WalksSeveralDescriptorsAndSkipsOtherPatterns) {
  Rig rig;
  Controller* pad = rig.standard_port();
  rig.table(kTable, {{0x00000700},  // another pattern: one word, 8 bits
                     {0x00000001, kRecv, 0x01002009, 0x01000000},
                     {0x80010000, kRecv2, 0x01002001}});  // port 1, no payload
  rig.start();
  EXPECT_EQ(pad->pad_polls, 1u);
  // 8 + 88 + 56 bits out, 152 back.
  EXPECT_EQ(rig.deadline(), 152 * 200000000ull / 740000 + 152 * 200000000ull / 2000000);
  rig.finish();
  EXPECT_EQ(rig.r(kRecv), 0x03230008u);
  EXPECT_EQ(rig.r(kRecv2), 0xFFFFFFFFu);
  // The other pattern takes bus time but does not count as a frame.
  EXPECT_EQ(rig.bus.frames, 2u);
}

TEST(MapleBus, RunawayTableStopsAfter1024Descriptors) {
  {
    Rig rig;  // zeroed RAM: one-word frames to nobody, none marked last
    rig.start(0x0C100000);
    EXPECT_EQ(rig.bus.frames, 1024u);
    EXPECT_EQ(rig.bus.frames_to_empty_ports, 1024u);
    rig.finish();  // receive address 0: nothing is written
  }
  {
    Rig rig;
    // The fill is twice the limit, so the walk is stopped by its descriptor count and not by
    // running into different words. Each of these descriptors is one word of 8 bits, 819200 cycles
    // in all.
    for (u32 i = 0; i < 2048; ++i) rig.w(0x0C100000 + 4 * i, 0x00000100);
    rig.start(0x0C100000);
    EXPECT_EQ(rig.bus.frames, 0u);
    EXPECT_EQ(rig.deadline(), 1024 * 8 * 200000000ull / 2000000);
  }
}

TEST(MapleBus, OneShotTriggerWaitsForTheLatchToClear) {
  Rig rig;
  rig.standard_port();
  rig.table(kTable, {{0x80000001, kRecv, 0x01002009, 0x01000000}});
  rig.bus.vblank_trigger();  // MDEN clear: nothing
  EXPECT_EQ(rig.bus.transfers, 0u);
  rig.bus.write(Bus::kMdstar, kTable, 4);
  rig.bus.write(Bus::kMdtsel, 1, 4);
  rig.bus.write(Bus::kMden, 1, 4);
  // Bit 12 of MSYS is the one-shot bit; the rest is the reset value.
  rig.bus.write(Bus::kMsys, 0x3A981000, 4);
  rig.bus.vblank_trigger();
  EXPECT_EQ(rig.bus.transfers, 1u);
  EXPECT_TRUE(rig.bus.trigger_latch);
  rig.finish();
  // The first transfer is finished, so only the latch holds these two triggers back.
  rig.bus.vblank_trigger();
  rig.bus.vblank_trigger();
  EXPECT_EQ(rig.bus.transfers, 1u);
  // Writing 1 to MSHTCL clears the latch and lets the next trigger through.
  rig.bus.write(Bus::kMshtcl, 1, 4);
  rig.bus.vblank_trigger();
  EXPECT_EQ(rig.bus.transfers, 2u);
  // Without the one-shot bit every frame starts a walk, under way or not.
  rig.bus.write(Bus::kMshtcl, 1, 4);
  rig.bus.write(Bus::kMsys, 0x3A980000, 4);
  rig.bus.vblank_trigger();
  rig.bus.vblank_trigger();
  EXPECT_EQ(rig.bus.transfers, 4u);
  // Three walks were started without a completion between them, yet one reply is queued: a new
  // walk replaces the queue of the old one.
  EXPECT_EQ(rig.bus.pending.size(), 1u);
  // A software-started mode clears the latch at the trigger.
  rig.bus.write(Bus::kMsys, 0x3A981000, 4);
  rig.bus.vblank_trigger();
  EXPECT_TRUE(rig.bus.trigger_latch);
  rig.bus.write(Bus::kMdtsel, 0, 4);
  rig.bus.vblank_trigger();
  EXPECT_FALSE(rig.bus.trigger_latch);
  EXPECT_EQ(rig.bus.transfers, 5u);
}

TEST(MapleBus, StartWhileBusyIsIgnored) {
  Rig rig;
  rig.standard_port();
  rig.table(kTable, {{0x80000001, kRecv, 0x01002009, 0x01000000}});
  rig.start();
  rig.bus.write(Bus::kMdst, 1, 4);
  EXPECT_EQ(rig.bus.transfers, 1u);
  rig.finish();
  rig.bus.write(Bus::kMdst, 1, 4);
  EXPECT_EQ(rig.bus.transfers, 2u);
}

// Replies aimed at the bus's own registers (a guest's choice) restart the DMA
// from inside the completion; the completion must not walk a refilled queue.
TEST(MapleBus, RepliesOverItsOwnRegistersAreSafe) {
  Rig rig;
  // With the registers mapped into memory, a reply written to this range reaches Bus::write as a
  // guest's store would.
  rig.memory->map_region(Bus::kBase, Bus::kEnd, &rig.bus);
  // Reply words land on 0x005F6C00 upward: word 1 MDSTAR, 5 MDEN, 6 MDST.
  auto off = std::make_unique<FakeDevice>();
  off->answer.assign(5 * 4, 0);  // word 5 = 0: MDEN and MDST cleared
  auto on = std::make_unique<FakeDevice>();
  on->answer.assign(6 * 4, 0);
  // The answer begins at reply word 1, after the header, so its bytes 0 to 3 land on MDSTAR, byte
  // 16 on MDEN and byte 20 on MDST.
  for (int i = 0; i < 4; ++i) on->answer[i] = static_cast<byte>(kTable >> (8 * i));
  on->answer[16] = 1;  // MDEN = 1
  on->answer[20] = 1;  // MDST = 1: a new walk from inside the completion
  FakeDevice* on_device = on.get();
  rig.bus.connect(0, std::move(off));
  rig.bus.connect(1, std::move(on));
  // Port 0 must come first: its reply clears the busy state, without which port 1's write to MDST
  // would be ignored as a start while busy.
  rig.table(kTable, {{0x00000000, Bus::kBase, 0x00002001}, {0x80010000, Bus::kBase, 0x00002001}});
  rig.start();
  rig.finish();
  EXPECT_EQ(rig.bus.transfers, 2u);
  // One call comes from each walk, since devices answer at the start, even for a walk begun inside
  // the completion.
  EXPECT_EQ(on_device->calls.size(), 2u);
  EXPECT_EQ(rig.bus.pending.size(), 2u);  // the second walk's replies wait for their event
}

TEST(MapleBus, TraceLinesShowOnlyTheFramesWords) {
  Rig rig;
  rig.standard_port();
  std::vector<u32> big = {0x80000009, kRecv, 0x0A002009};
  for (u32 i = 1; i <= 9; ++i) big.push_back(i);
  rig.table(kTable, {{0x00000000, kRecv2, 0x01002001}, big});
  ::testkit::set_env("VEXIL_MAPLE_TRACE", "1");
  testing::internal::CaptureStdout();
  // The trace is printed as the table is walked, so the capture needs no run to the deadline.
  rig.start();
  std::string out = testing::internal::GetCapturedStdout();
  ::testkit::unset_env("VEXIL_MAPLE_TRACE");
  // The first frame has no payload and must not show the descriptor words that follow it. The
  // second sends nine words, of which the line shows the first eight.
  EXPECT_EQ(out,
            "maple 1: cmd 01 reci 20 send 00\n"
            "maple 2: cmd 09 reci 20 send 00 00000001 00000002 00000003 00000004 00000005 "
            "00000006 00000007 00000008\n");
}

}  // namespace
}  // namespace vexil::maple
