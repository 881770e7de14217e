// The bundled test title run as a process, the way a user runs it: from each
// of its disc images, with translated code and under --interpret, checked
// through the end-of-run report, the title's own serial lines, the write
// hash, the recorded sound (measured by sox) and the memory-card file (read
// with the card's own file system).
#include <gtest/gtest.h>


#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/process.h"

#ifndef VEXIL_BOOT_EXE
#error "VEXIL_BOOT_EXE names the executable under test"
#endif

namespace {

namespace fs = std::filesystem;
using ull = unsigned long long;

constexpr int kFrames = VEXIL_TITLE_FRAMES;
constexpr int kPress = VEXIL_TITLE_PRESS;  // A, which saves to the card
const std::string kTitleDir = VEXIL_TESTTITLE_DIR;

using testkit::slurp;

struct Result : testkit::ProcessResult {

  // The text after the first line that starts with prefix (empty: none).
  std::string line(const std::string& prefix) const {
    for (size_t p = out.find(prefix); p != std::string::npos; p = out.find(prefix, p + 1))
      if (p == 0 || out[p - 1] == '\n') {
        const size_t end = out.find('\n', p);
        return out.substr(p + prefix.size(), end == std::string::npos ? end : end - p - prefix.size());
      }
    return {};
  }

  // The serial output block at the end of the report.
  std::string serial() const {
    const size_t at = out.find("\nserial output (");
    if (at == std::string::npos) return {};
    const size_t size = std::strtoull(out.c_str() + at + 16, nullptr, 10);
    const size_t text = out.find(":\n", at);
    return text == std::string::npos ? std::string() : out.substr(text + 2, size);
  }
};

// Figures of the report, read with the report's own formats.
struct Figures {
  ull interrupts = 0;
  std::map<std::string, ull> syscalls;
  ull sectors = 0;
  ull renders = 0, renders_done = 0;
  ull card_reads = 0, card_writes = 0;
  ull maple_frames = 0, pad_polls = 0;
  ull ch2 = 0, ch2_texture_bytes = 0;
  ull g2 = 0, g2_bytes = 0, g2_sound = 0;
  ull key_ons = 0, active = 0, arm_instructions = 0;
  bool arm_running = false;
};

Figures read_figures(const Result& r) {
  Figures f;
  ull a = 0, b = 0;
  EXPECT_EQ(std::sscanf(r.line("interrupts delivered: ").c_str(), "%llu", &f.interrupts), 1);
  {
    const std::string s = r.line("syscalls:");
    size_t at = 0;
    while ((at = s.find(' ', at)) != std::string::npos) {
      const size_t eq = s.find('=', at);
      if (eq == std::string::npos) break;
      f.syscalls[s.substr(at + 1, eq - at - 1)] = std::strtoull(s.c_str() + eq + 1, nullptr, 10);
      at = eq;
    }
  }
  EXPECT_EQ(std::sscanf(r.line("GD-ROM sectors read: ").c_str(), "%llu", &f.sectors), 1);
  EXPECT_EQ(std::sscanf(r.line("PVR: ").c_str(), "%llu TA chunks, %llu list inits, %llu renders (%llu done)",
                        &a, &b, &f.renders, &f.renders_done),
            4);
  EXPECT_EQ(std::sscanf(r.line("memory card: ").c_str(), "%llu block reads, %llu block writes",
                        &f.card_reads, &f.card_writes),
            2);
  EXPECT_EQ(std::sscanf(r.line("maple: ").c_str(),
                        "%llu transfers, %llu frames, %llu to empty ports, %llu pad polls", &a,
                        &f.maple_frames, &b, &f.pad_polls),
            4);
  EXPECT_EQ(std::sscanf(r.line("ch2 DMA: ").c_str(), "%llu transfers (%llu TA bytes, %llu texture bytes",
                        &f.ch2, &a, &f.ch2_texture_bytes),
            3);
  EXPECT_EQ(std::sscanf(r.line("G2 DMA: ").c_str(), "%llu transfers (%llu bytes, %llu to sound RAM)",
                        &f.g2, &f.g2_bytes, &f.g2_sound),
            3);
  const std::string aica = r.line("AICA: ");
  f.arm_running = aica.rfind("arm7 running at pc ", 0) == 0;
  const size_t samples = aica.find(" samples, ");
  if (samples != std::string::npos) {
    EXPECT_EQ(std::sscanf(aica.c_str() + samples, " samples, %llu ARM instructions", &f.arm_instructions), 1);
  }
  const size_t mixer = aica.find("mixer: ");
  EXPECT_NE(mixer, std::string::npos) << aica;
  if (mixer != std::string::npos) {
    EXPECT_EQ(std::sscanf(aica.c_str() + mixer, "mixer: %llu key-ons, %llu channels active", &f.key_ons,
                          &f.active),
              2);
  }
  return f;
}

class EndToEnd : public ::testing::Test {
 protected:
  EndToEnd() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("vexil_integration_") + info->test_suite_name() + "_" + info->name();
    for (char& ch : name)
      if (ch == '/') ch = '_';
    root_ = fs::temp_directory_path() / name;
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
  }
  // Not an error when a file is still held: under wine a helper process the
  // program started (its desktop) can keep the output files open a while.
  ~EndToEnd() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string file(const std::string& name) const { return (root_ / name).string(); }

  // A run with its per-user data folder inside the test's folder, so that
  // nothing reaches the real one; env adds variables ("NAME=VALUE ..."). A
  // shell prefix (POSIX only) runs first, and ends in the word that starts
  // the program ("exec", "exec timeout 1").
  Result run(const std::vector<std::string>& args, const std::string& env = "",
             const std::string& shell_prefix = "") {
    std::vector<std::string> all = {"--config", kTitleDir + "/testtitle.toml"};
    all.insert(all.end(), args.begin(), args.end());
    std::string program = VEXIL_BOOT_EXE;
    if (!shell_prefix.empty()) {
      all.insert(all.begin(), {"-c", shell_prefix + " \"$0\" \"$@\"", program});
      program = "/bin/sh";
    }
    Result r;
    static_cast<testkit::ProcessResult&>(r) =
        testkit::run_program(program, all, root_, root_ / "home", env);
    return r;
  }

  // A run of the frame budget with A pressed once, saving to `card`.
  Result play(const std::vector<std::string>& extra, const std::string& card) {
    std::vector<std::string> args = {"--max-frames", std::to_string(kFrames), "--press",
                                     "a@" + std::to_string(kPress), "--vmu", card};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }

  fs::path root_;
};

// ---- Every disc image, translated and interpreted. ----

struct Variant {
  const char* image;
  bool interpret;
};

void PrintTo(const Variant& v, std::ostream* os) {
  *os << v.image << (v.interpret ? " --interpret" : "");
}

class EveryImage : public EndToEnd, public ::testing::WithParamInterface<Variant> {};

TEST_P(EveryImage, RunsToTheFrameLimitUsingTheWholeMachine) {
  const Variant v = GetParam();
  const std::string disc = kTitleDir + "/" + v.image;
  if (!fs::exists(disc)) GTEST_SKIP() << disc << " was not built (no chdman)";
  std::vector<std::string> args = {"--disc", disc, "--rtc-seed", "1999"};
  if (v.interpret) args.push_back("--interpret");
  const Result r = play(args, file("card.bin"));
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_EQ(r.line("stop: "), "frame limit");
  EXPECT_EQ(r.err, "");
  Figures f = read_figures(r);
  const ull frames = kFrames;

  // BIOS calls of every kind the title makes, and the data file from the disc.
  for (const char* service : {"sysinfo", "flashrom", "gdrom", "misc"})
    EXPECT_GT(f.syscalls[service], 0u) << service << ": " << r.line("syscalls:");
  EXPECT_GE(f.sectors, 24576u / 2048);

  // Once a frame: a pad poll, a texture by channel-2 DMA and a render; the
  // first few frames go to start-up.
  EXPECT_GE(f.pad_polls, frames - 8);
  EXPECT_LE(f.pad_polls, frames + 1);
  EXPECT_GE(f.renders, frames - 8);
  EXPECT_EQ(f.renders_done, f.renders);
  EXPECT_GE(f.ch2, frames - 8);
  EXPECT_EQ(f.ch2_texture_bytes, f.ch2 * 512);
  EXPECT_GT(f.maple_frames, f.pad_polls);
  // One save: a data block, the allocation table and the directory, in
  // four phases each; the reads are the title's own checks.
  EXPECT_EQ(f.card_writes, 12u);
  EXPECT_GE(f.card_reads, 4u);
  // The sound program by G2 DMA, the ARM7 keying on three channels.
  EXPECT_EQ(f.g2, 1u);
  EXPECT_EQ(f.g2_sound, f.g2_bytes);
  EXPECT_TRUE(f.arm_running) << r.line("AICA: ");
  EXPECT_GT(f.arm_instructions, 0u);
  EXPECT_EQ(f.key_ons, 3u);
  EXPECT_EQ(f.active, 3u);
  // A vertical blank a frame at least, plus the timer and the devices.
  EXPECT_GT(f.interrupts, frames);

  const std::string serial = r.serial();
  for (const std::string& expected :
       {std::string("vexil test title 1.0\n"),
        std::string("cpu: sum 1..100 = 5050, 1.5*1.5+0.25 = 2500/1000, 1000000/7 = 142857\n"),
        std::string("disc: toc tracks 3-3, data track 3 at lba 45000\n"),
        std::string("irq: vbr installed, vblank and timer interrupts on\n"),
        std::string("rtc: 631153999 seconds since 1950: 1970-01-01 00:33:19\n"),
        "sound: " + std::to_string(f.g2_bytes) + "-byte ARM7 program in sound RAM by G2 DMA\n",
        std::string("maple: port 0 sub 0: Visual Memory, function 0x0e000000\n"),
        std::string("vmu: no VEXILTST.DAT yet\n"), std::string("frame 1: vblanks ")})
    EXPECT_NE(serial.find(expected), std::string::npos) << expected << "\n--\n" << serial;
  EXPECT_NE(serial.find(" bytes, crc32 0x"), std::string::npos) << serial;
  EXPECT_NE(serial.find(" ok\nirq:"), std::string::npos) << serial;
  EXPECT_NE(serial.find("sound: ARM7 running, tone keyed on"), std::string::npos) << serial;
  EXPECT_NE(serial.find("pad: A pressed at frame "), std::string::npos) << serial;
  EXPECT_NE(serial.find("vmu: saved VEXILTST.DAT in block 199 (frame "), std::string::npos) << serial;
  EXPECT_EQ(serial.find("failed"), std::string::npos) << serial;
}

INSTANTIATE_TEST_SUITE_P(Title, EveryImage,
                         ::testing::Values(Variant{"testtitle.gdi", false},
                                           Variant{"testtitle.gdi", true},
                                           Variant{"testtitle.chd", false},
                                           Variant{"testtitle.chd", true},
                                           Variant{"testtitle.cdi", false},
                                           Variant{"testtitle.cdi", true}),
                         [](const ::testing::TestParamInfo<Variant>& i) {
                           std::string name = i.param.image;
                           name = name.substr(name.find('.') + 1);
                           return name + (i.param.interpret ? "_interpreted" : "_translated");
                         });

// ---- Reproducible runs. ----

// The console clock is the only outside input: with the same seed every
// guest write is the same, and another seed changes them.
TEST_F(EndToEnd, SameSeedGivesTheSameWrites) {
  auto hashed = [&](const char* seed, const char* name) {
    fs::remove(file("card.bin"));
    const Result r = play({"--rtc-seed", seed, "--write-hash", file(name)}, file("card.bin"));
    EXPECT_EQ(r.code, 0) << r.err;
    return slurp(root_ / name);
  };
  const std::string first = hashed("77", "a.txt");
  const std::string second = hashed("77", "b.txt");
  const std::string other = hashed("78", "c.txt");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
  // A header, then a line for every frame.
  size_t lines = 0;
  for (char ch : first) lines += ch == '\n';
  EXPECT_GE(lines, size_t(kFrames));
}

// ---- A frame's display list, dumped. ----

// The second render of the title, with the video memory and registers of the
// same instant: the dump holds exactly the words the core handed over, a
// whole number of 32-byte parameter blocks that close the title's lists.
TEST_F(EndToEnd, DumpsARenderWithItsVideoMemoryAndRegisters) {
  const std::string dump = file("frame.ta");
  const Result r = run({"--max-frames", "10", "--dump-ta", dump, "--dump-ta-frame", "2",
                        "--dump-vram", file("end.vram")});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string words = slurp(dump);
  ASSERT_FALSE(words.empty());
  ASSERT_EQ(words.size() % 32, 0u);
  const std::string wrote = "wrote " + dump + ": render 2 at frame ";
  ASSERT_NE(r.out.find(wrote), std::string::npos) << r.out;
  const std::string tail = r.out.substr(r.out.find(wrote) + wrote.size());
  unsigned long long frame = 0, count = 0, chunks = 0;
  ASSERT_EQ(std::sscanf(tail.c_str(), "%llu, %llu parameter words (%llu chunks)", &frame, &count,
                        &chunks),
            3)
      << tail;
  EXPECT_EQ(count * 4, words.size());
  EXPECT_EQ(chunks, count / 8);
  // Parameter control words of type 0 close a list: the title sends an
  // opaque and a translucent list each frame.
  unsigned ends = 0;
  for (size_t at = 0; at < words.size(); at += 32) {
    std::uint32_t pcw;
    std::memcpy(&pcw, words.data() + at, 4);
    ends += (pcw >> 29) == 0;
  }
  EXPECT_GE(ends, 2u);
  EXPECT_EQ(fs::file_size(dump + ".vram"), 8388608u);
  const std::string regs = slurp(dump + ".vram.regs");
  ASSERT_EQ(regs.size(), 8192u);
  std::uint32_t id;
  std::memcpy(&id, regs.data(), 4);
  EXPECT_EQ(id, 0x17FD11DBu);  // the core's ID register at 0x005F8000
  EXPECT_NE(r.out.find("wrote " + dump + ".vram: video memory as it was for that render"),
            std::string::npos);
}

// sox, the oracle here, is a tool of the Linux build machine only.
#ifndef _WIN32
// ---- The tone, measured by sox. ----

// The dominant frequency of one channel of a WAV file, from sox's spectrum
// summed over its windows; 0 when sox gives nothing.
double dominant_frequency(const std::string& wav, int channel) {
  const std::string cmd = std::string(VEXIL_SOX) + " " + testkit::shell_quote(wav) + " -n remix " +
                          std::to_string(channel) + " stat -freq 2>&1";
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  std::map<double, double> power;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) {
    double f = 0, w = 0;
    char tail = 0;
    if (std::sscanf(buf, "%lf %lf%c", &f, &w, &tail) == 3 && tail == '\n') power[f] += w;
  }
  pclose(p);
  double best = 0, best_power = -1;
  for (const auto& [f, w] : power)
    if (w > best_power) {
      best = f;
      best_power = w;
    }
  return best;
}

TEST_F(EndToEnd, RecordedSoundIsTheTone) {
  if (std::string(VEXIL_SOX).empty()) GTEST_SKIP() << "sox is not installed";
  const Result r = run({"--max-frames", std::to_string(kFrames), "--wav", file("tone.wav")});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_NE(r.out.find("wrote " + file("tone.wav") + ": "), std::string::npos) << r.out;
  // 100 samples a period at 44.1 kHz; sox's bins are 44100 / 4096 Hz wide.
  for (int channel : {1, 2})
    EXPECT_NEAR(dominant_frequency(file("tone.wav"), channel), 441.0, 44100.0 / 4096)
        << "channel " << channel;
}
#endif  // _WIN32

// ---- The memory card across runs. ----

struct CardFile {
  std::string image;
  unsigned u16(size_t at) const {
    return unsigned(static_cast<unsigned char>(image[at])) |
           unsigned(static_cast<unsigned char>(image[at + 1])) << 8;
  }
};

TEST_F(EndToEnd, SaveLandsInTheCardFileAndTheNextRunReadsIt) {
  const std::string card = file("saves/card.bin");
  fs::create_directories(root_ / "saves");
  const Result first = play({"--rtc-seed", "5"}, card);
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_NE(first.out.find("memory card " + card + ": created, formatted and empty\n"), std::string::npos);
  const std::string serial = first.serial();
  const size_t saved = serial.find("vmu: saved VEXILTST.DAT in block ");
  ASSERT_NE(saved, std::string::npos) << serial;
  unsigned block = 0, frame = 0;
  ASSERT_EQ(std::sscanf(serial.c_str() + saved, "vmu: saved VEXILTST.DAT in block %u (frame %u)", &block,
                        &frame),
            2);

  // The card file, read with the card's file system: a directory entry in
  // block 253 naming the file, its block ending its chain in the table of
  // block 254, and the title's data in it.
  const CardFile c{slurp(card)};
  ASSERT_EQ(c.image.size(), 131072u);
  const size_t dir = 253 * 512;
  size_t entry = std::string::npos;
  for (size_t e = dir; e < dir + 512; e += 32)
    if (c.image.compare(e + 4, 12, "VEXILTST.DAT") == 0) entry = e;
  ASSERT_NE(entry, std::string::npos);
  EXPECT_EQ(static_cast<unsigned char>(c.image[entry]), 0x33u);  // a data file
  EXPECT_EQ(c.u16(entry + 2), block);
  EXPECT_EQ(c.u16(entry + 0x18), 1u);  // one block long
  ASSERT_LT(block, 200u);
  EXPECT_EQ(c.u16(254 * 512 + 2 * block), 0xFFFAu);
  const std::string data = c.image.substr(block * 512, 512);
  EXPECT_EQ(data.compare(0, 16, "VEXIL TEST SAVE "), 0);
  const std::string text = "frame " + std::to_string(frame);
  EXPECT_EQ(data.compare(0x80, text.size() + 1, text + '\0', 0, text.size() + 1), 0);

  // The next run, with no press, finds the file and leaves the card alone.
  const Result second = run({"--max-frames", "8", "--vmu", card, "--rtc-seed", "5"});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_NE(second.out.find("memory card " + card + ": formatted\n"), std::string::npos) << second.out;
  EXPECT_NE(second.serial().find("vmu: found VEXILTST.DAT in block " + std::to_string(block) + ": " +
                                 text + "\n"),
            std::string::npos)
      << second.serial();
  EXPECT_EQ(slurp(card), c.image);
  // Nothing went to the per-user folder: the card was named.
  EXPECT_TRUE(fs::is_empty(root_ / "home"));
}

// The file-size limit comes from a POSIX shell (ulimit), which Windows has not.
#ifndef _WIN32
// A save that cannot reach the file is a file error for the title; the run
// still ends normally and its output never says the card was written.
TEST_F(EndToEnd, FailedSaveIsNotReportedAsSaved) {
  const std::string card = file("card.bin");
  ASSERT_EQ(run({"--max-frames", "1", "--vmu", card}).code, 0);
  const std::string blank = slurp(card);
  ASSERT_EQ(blank.size(), 131072u);
  // Files over 64 KiB cannot be written (the signal is ignored, so the
  // write fails with an error instead).
  const Result r = run({"--max-frames", std::to_string(kFrames), "--press",
                        "a@" + std::to_string(kPress), "--vmu", card},
                       "", "trap '' XFSZ; ulimit -f 64; exec");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.line("stop: "), "frame limit");
  EXPECT_NE(r.err.find("memory card: could not save " + card + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.serial().find("vmu: block write failed\n"), std::string::npos) << r.serial();
  EXPECT_EQ(r.serial().find("vmu: saved"), std::string::npos);
  EXPECT_NE(r.err.find("memory card: the last save to " + card +
                       " failed; the card's latest changes were not written\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(slurp(card), blank);
}

}  // namespace

namespace {

// ---- Start-up and fault diagnostics of the driver. ----
#endif  // _WIN32

// A patch at an address nothing answers is an unmapped access like any
// other. With VEXIL_STOP_ON_UNMAPPED it stops the run at the first watchdog
// tick, with the whole report, instead of ending the start-up abnormally:
// the patches are written before the unmapped-access hook exists.
TEST_F(EndToEnd, PatchAtAnUnmappedAddressWithStopOnUnmapped) {
  const Result r = run({"--max-frames", "2", "--patch", "0x14000000=0x1234"},
                       "VEXIL_STOP_ON_UNMAPPED=1");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("patched 0x14000000 = 0x00001234\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.line("stop: "), "first unmapped memory access");
  EXPECT_EQ(r.line("unmapped memory accesses: "), "1");
  EXPECT_EQ(r.err.rfind("first unmapped access by frame 0 (0.000 guest s): pc 0x", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\n  write4 0x14000000 x1\n"), std::string::npos) << r.err;
}

// The fault is a signal sent from outside by timeout(1): POSIX only.
#ifndef _WIN32
// VEXIL_FAULT_TRACE: a host fault (here a SIGSEGV sent from outside while
// the title runs) prints itself and the host stack as offsets.
TEST_F(EndToEnd, FaultTracePrintsTheFaultAndTheStack) {
  const Result r = run({"--max-seconds", "100000"},
                       "VEXIL_FAULT_TRACE=1", "exec timeout -s SEGV 1");
  EXPECT_NE(r.code, 0);
  ASSERT_EQ(r.err.rfind("host fault 0x0000000b at 0x", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\n  rva "), std::string::npos) << r.err;
}
#endif  // _WIN32

}  // namespace
