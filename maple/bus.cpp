/*
 * Emulates the Maple bus's DMA: guest register writes or a vertical blank start a walk over a
 * descriptor list in memory, and each request frame in it goes to the device in the addressed port
 * or sub-slot. The devices answer during the walk, but their replies wait in pending until a
 * scheduler event, timed from the bits moved each way, writes them to guest memory and raises the
 * end interrupt. MDST marks a walk as under way from its start until that event, and MDEN gates
 * both ends.
 */
#include "maple/bus.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace vexil::maple {

namespace {

u32 bswap32(u32 v) { return __builtin_bswap32(v); }

// Bits per second of the two directions of the bus.
constexpr u64 kSendRate = 2000000;
constexpr u64 kReceiveRate = 740000;

// The product is formed in 128 bits so that bits times clock cannot overflow, and the quotient
// rounds down.
u64 cycles_for(u64 bits, u64 rate) {
  return static_cast<u64>(static_cast<unsigned __int128>(bits) * sh4_clock_hz / rate);
}

}  // namespace

Bus::Bus(sched::Scheduler& scheduler, holly::Intc& intc, mem::DcMemory& memory)
    : scheduler_(scheduler), intc_(intc), memory_(memory) {
  // The callback captures this, so the bus must stay at its address for as long as the event can
  // fire.
  event = scheduler_.add_event("maple-dma", [this](u64, u64) { finish_dma(); });
}

void Bus::connect(u32 port, std::unique_ptr<Device> device) { main_[port & 3] = std::move(device); }

void Bus::connect_sub(u32 port, u32 slot, std::unique_ptr<Device> device) {
  // An out-of-range slot is refused, whereas a port number wraps to 0..3.
  if (slot >= kSubSlots) return;  // device goes out of scope here
  sub_[port & 3][slot] = std::move(device);
}

u32 Bus::read(u32 address, u32) {
  switch (address) {
    case kMdstar: return MDSTAR;
    case kMdtsel: return MDTSEL;
    case kMden: return MDEN;
    case kMdst: return MDST;
    case kMsys: return MSYS;
    case kMdapro: return MDAPRO;
    case kMmsel: return MMSEL;
    default: return 0;
  }
}

void Bus::write(u32 address, u32 value, u32) {
  switch (address) {
    // Keeps a 32-byte aligned physical address: 0x8C00101F is stored as 0x0C001000.
    case kMdstar: MDSTAR = value & 0x1FFFFFE0; break;
    case kMdtsel: MDTSEL = value & 1; break;
    case kMden:
      MDEN = value & 1;
      // The scheduled event is not cancelled here; if MDEN is still 0 when it fires, finish_dma
      // drops the replies.
      if (MDEN == 0) MDST = 0;
      break;
    case kMdst:
      // A start request during a walk is ignored. MDST must be set before the call, since
      // start_dma returns at once when it is 0.
      if ((value & 1) && (MDEN & 1) && MDST == 0) {
        MDST = 1;
        start_dma();
      }
      break;
    case kMsys: MSYS = value; break;
    case kMshtcl:
      if (value & 1) trigger_latch = false;
      break;
    case kMdapro:
      // The protection register takes a write only with its key.
      if ((value >> 16) == 0x6155) MDAPRO = value & 0x7F7F;
      break;
    case kMmsel: MMSEL = value & 1; break;
    default: break;
  }
}

void Bus::start_dma() {
  if (!MDST || !(MDEN & 1)) return;
  ++transfers;
  pending.clear();
  const bool swap = MMSEL == 0;
  // Applied to headers and payloads in both directions, but not to the instruction word or receive
  // address, which are used as read.
  auto guest = [swap](u32 w) { return swap ? bswap32(w) : w; };
  u64 sent = 0;
  u64 received = 0;
  // Looked up per frame, so a debugger can switch it on in a running process.
  const bool trace = std::getenv("VEXIL_MAPLE_TRACE") != nullptr;

  u32 a = MDSTAR & 0x1FFFFFE0;
  // The bound ends a list that has no descriptor with bit 31 set.
  for (u32 d = 0; d < kMaxDescriptors; ++d) {
    const u32 instruction = memory_.read32(a);
    const bool last = (instruction & 0x80000000u) != 0;
    // A nonzero pattern field marks a one-word descriptor with no receive address or frame, so the
    // walk moves on by 4 bytes.
    if ((instruction >> 8) & 7) {
      sent += 8;
      a += 4;
      if (last) break;
      continue;
    }
    const u32 receive = memory_.read32(a + 4) & 0x1FFFFFE0;
    // n counts the header too: a low byte of 2 gives n = 3, so two payload words, and the
    // descriptor takes 8 + 12 = 20 bytes.
    const u32 n = (instruction & 0xFF) + 1;
    const u32 header = guest(memory_.read32(a + 8));
    const u32 words = n - 1;
    for (u32 i = 0; i < words; ++i) payload_[i] = guest(memory_.read32(a + 12 + 4 * i));
    const u32 command = header & 0xFF;
    u32 recipient = (header >> 8) & 0xFF;
    const u32 sender = (header >> 16) & 0xFF;

    ++frames;
    // Each frame costs 24 bits beyond its words: a lone header is 56 bits, or 28 microseconds at
    // the send rate.
    sent += u64{n} * 32 + 24;
    ++frames_by_recipient[recipient];
    ++frames_by_command[command];
    if (trace) {
      std::printf("maple %llu: cmd %02x reci %02x send %02x", static_cast<unsigned long long>(frames),
                  command, recipient, sender);
      for (u32 i = 0; i < words && i < 8; ++i) std::printf(" %08x", payload_[i]);
      std::printf("\n");
    }

    const u32 port = (instruction >> 16) & 3;
    Device* device = nullptr;
    // The main device's reply address also reports its occupied sub-slots: 0x20 with slots 0 and 1
    // filled becomes 0x23. Otherwise the lowest slot bit set picks the device. The port comes from
    // the instruction, not from the recipient byte.
    if (recipient & 0x20) {
      device = main_[port].get();
      for (u32 j = 0; j < kSubSlots; ++j)
        if (sub_[port][j]) recipient |= 1u << j;
    } else {
      for (u32 j = 0; j < kSubSlots; ++j) {
        if (recipient & (1u << j)) {
          device = sub_[port][j].get();
          break;
        }
      }
    }

    PendingReply reply{receive, {}};
    if (device) {
      reply_bytes_.clear();
      const byte code = device->handle(command, payload_, words, reply_bytes_);
      const size_t reply_words = reply_bytes_.size() / 4;
      assert(reply_words <= 255 && "a reply's length field is 8 bits");
      reply.words.resize(1 + reply_words);
      // The two addresses trade places, so the answering device becomes the sender; the length
      // counts the words after this header.
      reply.words[0] = guest((static_cast<u32>(reply_words & 0xFF) << 24) | (recipient << 16) |
                             (sender << 8) | code);
      for (size_t i = 0; i < reply_words; ++i) {
        const byte* b = reply_bytes_.data() + 4 * i;
        // Device bytes are packed lowest first, whatever the host's byte order, before the guest
        // swap.
        reply.words[1 + i] = guest(u32{b[0]} | u32{b[1]} << 8 | u32{b[2]} << 16 | u32{b[3]} << 24);
      }
      received += (u64{reply_words} + 1) * 32 + 24;
    } else {
      ++frames_to_empty_ports;
      reply.words.push_back(kNoDevice);
    }
    pending.push_back(std::move(reply));

    a += 8 + 4 * n;
    if (last) break;
  }

  u64 delay = cycles_for(received, kReceiveRate) + cycles_for(sent, kSendRate);
  scheduler_.schedule(event, delay == 0 ? 1 : delay);
}

void Bus::vblank_trigger() {
  if (!(MDEN & 1)) return;
  if (MDTSEL != 1) {
    trigger_latch = false;
    return;
  }
  // With MSYS bit 12 set, one trigger blocks later ones until the guest writes 1 to kMshtcl or a
  // blank finds MDTSEL at 0.
  if (trigger_latch) return;
  // A walk under way is not waited for: the new one replaces its replies.
  MDST = 1;
  start_dma();
  trigger_latch = (MSYS & 0x1000) != 0;
}

void Bus::finish_dma() {
  // Taken out first: a reply written over this bus's own registers may start
  // a new walk, which refills the queue.
  std::vector<PendingReply> replies = std::exchange(pending, {});
  if (MDEN & 1) {
    for (const PendingReply& r : replies) {
      if (r.address == 0) continue;
      for (size_t i = 0; i < r.words.size(); ++i)
        memory_.write32(r.address + static_cast<u32>(4 * i), r.words[i]);
    }
    // Raised after the writes, so the guest's handler finds the replies in memory.
    intc_.raise(holly::HollyInterrupt::maple_dma_end);
  }
  MDST = 0;
}

}  // namespace vexil::maple
