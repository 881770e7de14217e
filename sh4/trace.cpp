// Execution traces and the runtime's trace switches.
#include "sh4/trace.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/platform.h"

namespace vexil::sh4 {

namespace {
// Declared ahead because the initialiser of trace_detail::switches calls it before its body
// appears.
TraceSwitches read_switches();
}  // namespace

namespace trace_detail {
bool insn_trace_on = false;
// Written before main and by reload_trace_switches only.
TraceSwitches switches = read_switches();
}  // namespace trace_detail

namespace {

constexpr u64 kHashStart = 0x14650FB0739D0383ull;
constexpr u64 kHashPrime = 0x100000001B3ull;

// The defaults leave the cycle and index windows open at both ends, so an unset limit filters
// nothing. The address window includes from and excludes to; the other two windows include both
// ends.
struct InsnTrace {
  std::FILE* file = nullptr;
  u32 from = 0;
  u32 to = 0;
  u64 cycle_from = 0;
  u64 cycle_to = ~u64{0};
  u64 idx_from = 0;
  u64 idx_to = ~u64{0};
  std::FILE* hash_file = nullptr;
  u64 hash_every = 10000;
  u64 hash = kHashStart;
  u64 index = 0;

  // Assigning a fresh InsnTrace also resets the hash and index, so read insn_trace_hash() and
  // insn_trace_index() before closing.
  void close() {
    if (file != nullptr) std::fclose(file);
    if (hash_file != nullptr) std::fclose(hash_file);
    *this = InsnTrace{};
    trace_detail::insn_trace_on = false;
  }
};
InsnTrace g_insn;
// Closes the trace files at process exit.
struct InsnTraceCloser {
  ~InsnTraceCloser() { g_insn.close(); }
} g_insn_closer;

// The values are copied into 512-byte buffers, as the switches are read;
// longer values are cut.
void copy_switch(char (&buf)[512], const char* value) {
  // strncpy writes no terminator when the value fills the space, hence the explicit one on the
  // next line.
  std::strncpy(buf, value, sizeof buf - 1);
  buf[sizeof buf - 1] = '\0';
}

// Null keeps the default already in out. Base 0 accepts decimal, 0x hex and leading-0 octal; text
// without a number gives 0.
void read_u64(const char* text, u64& out) {
  if (text != nullptr) out = std::strtoull(text, nullptr, 0);
}

std::optional<std::string> env(const char* name) { return platform::getenv_utf8(name); }

// Only presence counts: VEXIL_TRACE_SR=0 turns that trace on just as 1 does.
TraceSwitches read_switches() {
  TraceSwitches s;
  s.sr = env("VEXIL_TRACE_SR").has_value();
  s.ssr = env("VEXIL_TRACE_SSR").has_value();
  s.spc = env("VEXIL_TRACE_SPC").has_value();
  s.nonlocal = env("VEXIL_TRACE_NONLOCAL").has_value();
  s.hook = env("VEXIL_TRACE_HOOK").has_value();
  return s;
}

struct LazyFile {
  const char* variable;
  bool tried = false;
  std::FILE* file = nullptr;
  std::FILE* get() {
    if (!tried) {
      // Set before the open, so a failed open is not retried on each call; only reset() allows
      // another attempt.
      tried = true;
      if (auto name = env(variable); name && !name->empty()) file = fopen_utf8(*name, "w");
    }
    return file;
  }
  void reset() {
    if (file != nullptr) std::fclose(file);
    file = nullptr;
    tried = false;
  }
};
LazyFile g_rte_file{"VEXIL_TRACE_RTE"};
LazyFile g_return_file{"VEXIL_TRACE_RETURNS"};

// The comma expression runs init_insn_trace for its effect. It stands below g_insn because
// initialisers in one source file run in order of definition.
const bool g_insn_trace_initialised = (init_insn_trace(), true);

}  // namespace

void init_insn_trace_from(const InsnTraceSwitches& s) {
  // Closing first means that settings rejected below leave the trace off instead of keeping the
  // previous one.
  g_insn.close();
  if (s.insns == nullptr || s.insns[0] == '\0') return;
  char buf[512];
  copy_switch(buf, s.insns);
  char* first = std::strchr(buf, ':');
  if (first == nullptr) return;
  // Only the first two colons split the value, so in 0x100:0x200:C:\t.txt the file name is
  // C:\t.txt.
  char* second = std::strchr(first + 1, ':');
  if (second == nullptr) return;
  *first = '\0';
  *second = '\0';
  InsnTrace t;
  t.from = static_cast<u32>(std::strtoul(buf, nullptr, 0)) & kAddr29;
  t.to = static_cast<u32>(std::strtoul(first + 1, nullptr, 0)) & kAddr29;
  t.file = fopen_utf8(second + 1, "w");
  // Without the trace file there is no hash either, since trace_instruction returns at once when
  // file is null.
  if (t.file == nullptr) return;
  read_u64(s.from, t.cycle_from);
  read_u64(s.to, t.cycle_to);
  read_u64(s.idx_from, t.idx_from);
  read_u64(s.idx_to, t.idx_to);
  if (s.hash != nullptr) {
    char hbuf[512];
    copy_switch(hbuf, s.hash);
    // "FILE:N" only when what follows the last colon is a number, so that a
    // path's own colon (the drive in C:\logs\hash.txt) stays in the name.
    if (char* colon = std::strrchr(hbuf, ':')) {
      char* end = nullptr;
      const u64 every = std::strtoull(colon + 1, &end, 0);
      // hash.txt:500 gives every = 500. The isdigit test rejects the leading space or sign that
      // strtoull would accept.
      if (end != colon + 1 && *end == '\0' && std::isdigit(static_cast<unsigned char>(colon[1]))) {
        *colon = '\0';
        t.hash_every = every;
      }
    }
    t.hash_file = fopen_utf8(hbuf, "w");
  }
  g_insn = t;
  trace_detail::insn_trace_on = true;
}

void init_insn_trace() {
  const auto insns = env("VEXIL_TRACE_INSNS");
  const auto from = env("VEXIL_TRACE_FROM");
  const auto to = env("VEXIL_TRACE_TO");
  const auto idx_from = env("VEXIL_TRACE_IDX_FROM");
  const auto idx_to = env("VEXIL_TRACE_IDX_TO");
  const auto hash = env("VEXIL_TRACE_HASH");
  // The pointers refer into the optionals above, which outlive the call; taking v by reference
  // avoids pointing into a temporary copy.
  auto c = [](const std::optional<std::string>& v) { return v ? v->c_str() : nullptr; };
  init_insn_trace_from({c(insns), c(from), c(to), c(idx_from), c(idx_to), c(hash)});
}

void close_insn_trace() { g_insn.close(); }

void trace_instruction(const Context* c, u32 pc) {
  InsnTrace& t = g_insn;
  if (t.file == nullptr) return;
  const u32 a = pc & kAddr29;
  if (a < t.from || a >= t.to) return;
  // Counts instructions inside the address window only. The index and hash advance even outside
  // the cycle and index windows, so narrowing those does not change the hash.
  const u64 idx = t.index++;
  u64 h = t.hash;
  h = (h ^ a) * kHashPrime;
  h = (h ^ c->r[15]) * kHashPrime;
  h = (h ^ c->sr) * kHashPrime;
  h = (h ^ (c->t & 1u)) * kHashPrime;
  t.hash = h;
  // With the default of 10000, lines appear at index 0, 10000, 20000, each including that
  // instruction. An interval of 0 writes none and must not reach the modulo.
  if (t.hash_file != nullptr && t.hash_every != 0 && idx % t.hash_every == 0) {
    std::fprintf(t.hash_file, "ck %llu %016llx %llu\n", static_cast<unsigned long long>(idx),
                 static_cast<unsigned long long>(h), static_cast<unsigned long long>(c->cycles));
  }
  if (idx >= t.idx_from && idx <= t.idx_to && c->cycles >= t.cycle_from &&
      c->cycles <= t.cycle_to) {
    std::fprintf(t.file, "%08x %llu", pc, static_cast<unsigned long long>(c->cycles));
    for (u32 r : c->r) std::fprintf(t.file, " %08x", r);
    std::fprintf(t.file, " %u %08x %08x %08x %08x %08x %08x\n", c->t & 1u, c->sr, c->spc, c->ssr,
                 c->fpscr, c->pr, c->gbr);
  }
}

u64 insn_trace_hash() { return g_insn.hash; }
u64 insn_trace_index() { return g_insn.index; }

void trace_sr_write(const Context* c, u32 value) {
  if (!trace_detail::switches.sr) return;
  std::fprintf(stderr, "sr-write pc 0x%08x value 0x%08x old 0x%08x\n", c->pc, value, c->sr);
}

void trace_ssr_write(const char* word, u32 pc, u32 value) {
  if (!trace_detail::switches.ssr) return;
  std::fprintf(stderr, "ssr-write %-10s pc 0x%08x value 0x%08x\n", word, pc, value);
}

void trace_spc_write(const char* word, u32 pc, u32 value) {
  if (!trace_detail::switches.spc) return;
  std::fprintf(stderr, "spc-write %-10s pc 0x%08x value 0x%08x\n", word, pc, value);
}

void reload_trace_switches() {
  trace_detail::switches = read_switches();
  g_rte_file.reset();
  g_return_file.reset();
}

std::FILE* rte_trace_file() { return g_rte_file.get(); }
std::FILE* return_trace_file() { return g_return_file.get(); }

void write_host_stack(const char* prefix, int max) {
  void* frames[64];
  // capture_stack gets max as its limit, so it must not exceed the 64 entries of frames.
  if (max > 64) max = 64;
  const int n = platform::capture_stack(frames, max);
  const uintptr_t base = platform::image_base();
  std::fputs(prefix, stderr);
  for (int i = 0; i < n; ++i) {
    // Offsets from the image base stay comparable between runs that load the program at different
    // addresses.
    std::fprintf(stderr, " %llx",
                 static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(frames[i]) - base));
  }
  std::fputc('\n', stderr);
}

}  // namespace vexil::sh4
