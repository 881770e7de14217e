#include "app/run.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "aica/aica.h"
#include "aica/rtc.h"
#include "app/command_line.h"
#include "app/crash_report.h"
#include "app/dl_dump.h"
#include "app/driver_events.h"
#include "app/input.h"
#include "app/profiler.h"
#include "app/replay_check.h"
#include "app/run_loop.h"
#include "app/session_log.h"
#include "app/window_run.h"
#include "config/game_config.h"
#include "gdrom/boot_program.h"
#include "gdrom/disc.h"
#include "hle/bios.h"
#include "holly/g2dma.h"
#include "holly/sysblock.h"
#include "host/audio_output.h"
#include "host/frame_stats.h"
#include "maple/bus.h"
#include "maple/controller.h"
#include "maple/jump_pack.h"
#include "maple/memory_card.h"
#include "mem/register_blocks.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "pvr/core.h"
#include "sh4/dispatch.h"
#include "sh4/fpmode.h"
#include "sh4/interpreter.h"
#include "sh4/onchip/dmac.h"
#include "sh4/runtime.h"
#include "sh4/stop_run.h"
#include "sh4/system.h"

namespace vexil {
namespace {

using app::Settings;
using ull = unsigned long long;

constexpr u32 kBiosImageBytes = 2097152;
constexpr u32 kFlashImageBytes = 131072;
constexpr double kPi = 3.14159265358979323846;

// ---- The Maple bus and its devices. ----

struct MapleDevices {
  std::unique_ptr<maple::Bus> bus;
  maple::Controller* controller = nullptr;  // owned by the bus
  maple::JumpPack* jump_pack = nullptr;
  maple::MemoryCard* card = nullptr;
};

// Step 21; false: the start-up failed (its message printed).
bool attach_maple(System& sys, const Settings& s, const std::string& card_path,
                  MapleDevices& out) {
  out.bus = std::make_unique<maple::Bus>(sys.scheduler, sys.holly_intc, sys.memory);
  auto controller = std::make_unique<maple::Controller>();
  auto jump_pack = std::make_unique<maple::JumpPack>();
  out.controller = controller.get();
  out.jump_pack = jump_pack.get();
  out.bus->connect_sub(0, 1, std::move(jump_pack));
  std::printf("jump pack: attached (Options > JUMPPACK > PACK ON enables it in the game)\n");
  if (!card_path.empty()) {
    auto card = std::make_unique<maple::MemoryCard>();
    const std::filesystem::path path = path_from_utf8(card_path);
    switch (card->load(path)) {
      case maple::MemoryCard::kLoaded:
        std::printf("memory card %s: %s\n", card_path.c_str(),
                    card->is_formatted() ? "formatted" : "present but not formatted");
        break;
      case maple::MemoryCard::kMissing:
        if (s.no_create_vmu) {
          std::fprintf(stderr, "no memory card at %s (drop --no-create-vmu to make one)\n",
                       card_path.c_str());
          return false;
        }
        card->format();
        if (!card->save_as(path)) {
          std::fprintf(stderr, "cannot create a memory card at %s\n", card_path.c_str());
          return false;
        }
        std::printf("memory card %s: created, formatted and empty\n", card_path.c_str());
        break;
      case maple::MemoryCard::kWrongSize:
        std::fprintf(stderr,
                     "%s is not a memory card image: a card is exactly %zu bytes.\nRefusing to "
                     "touch it. Point --vmu at a card, or at a path that does not exist yet and "
                     "one will be made.\n",
                     card_path.c_str(), size_t(maple::MemoryCard::kImageSize));
        return false;
      case maple::MemoryCard::kUnreadable:
        std::fprintf(stderr, "cannot read the memory card image %s\n", card_path.c_str());
        return false;
      default:
        break;
    }
    out.card = card.get();
    out.bus->connect_sub(0, 0, std::move(card));
  }
  out.bus->connect(0, std::move(controller));
  sys.memory.map_region(maple::Bus::kBase, maple::Bus::kEnd, out.bus.get());
  return true;
}

// ---- The machine. ----

// Everything run builds, in construction order; members are destroyed in
// reverse order when run returns.
struct Machine {
  GameConfig config;
  std::unique_ptr<gdrom::Disc> disc;
  std::vector<u8> boot_program;
  bool boot_from_disc = false;
  std::unique_ptr<System> system;
  std::unique_ptr<hle::Bios> bios;
  std::vector<u8> low_ram;
  std::unique_ptr<pvr::Core> core;
  std::unique_ptr<DumpState> dump;  // --dump-ta's state, held by the core's render hook
  std::unique_ptr<sh4::Dmac> dmac;
  std::unique_ptr<holly::SysBlock> sysblock;
  std::unique_ptr<holly::G2Dma> g2dma;
  std::vector<std::unique_ptr<mem::RegisterFile>> blocks;
  std::unique_ptr<mem::NullRegion> null_region;
  std::unique_ptr<mem::SerialCapture> serial;
  MapleDevices maple;
  app::InputState input;
  std::unique_ptr<host::FrameStats> frame_stats;
  std::unique_ptr<app::WindowRun> window;  // windowed runs only
  std::unique_ptr<aica::Aica> aica;
  host::AudioOut audio;
  std::unique_ptr<aica::Rtc> rtc;
  std::unique_ptr<app::DriverEvents> events;
  app::ReplayCheck replay;
  std::vector<Patch> patches;
  std::string card_path;
  u32 widescreen_address = 0;  // not 0 while the widescreen patch is in force
  float hud_scale = 1.0f;
  Profiler profiler;  // VEXIL_PROFILE; stopped by the end-of-run output
};

u32 float_bits(float f) {
  u32 b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Reads a whole image whose size must be exactly `expected`, checking the
// size before reading. A file that cannot be read counts as 0 bytes.
bool read_exact_image(const std::string& option, const std::string& path, u32 expected, u8* dest) {
  File f;
  u64 size = 0;
  bool ok = f.open(path_from_utf8(path)) && f.size(size);
  if (!ok) size = 0;
  if (ok && size == expected) {
    std::vector<u8> bytes(expected);
    if (f.read_at(0, bytes.data(), expected)) {
      std::memcpy(dest, bytes.data(), expected);
      return true;
    }
    size = 0;
  }
  std::fprintf(stderr, "%s %s: expected %u bytes, got %zu\n", option.c_str(), path.c_str(),
               expected, size_t(size));
  return false;
}

std::vector<std::pair<u32, u32>> parse_range_list(const std::string& text) {
  std::vector<std::pair<u32, u32>> out;
  size_t at = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    const char* end = nullptr;
    const u32 lo = u32(app::c_integer(text.c_str() + at, nullptr, &end));
    u32 hi = lo;
    if (*end == ':') hi = u32(app::c_integer(end + 1, nullptr, &end));
    out.emplace_back(lo, hi);
    if (*end != ',') break;
    at = size_t(end + 1 - text.c_str());
  }
  return out;
}

// ---- Start-up, in its fixed order. Each step prints its own failure. ----

bool assemble(Machine& m, const Settings& s, int argc, char** argv) {
  // 1. Session log and crash report.
  if (s.crash_log) {
    std::string command_line;
    for (int i = 0; i < argc; ++i) {
      if (i) command_line += ' ';
      command_line += argv[i];
    }
    const std::filesystem::path folder = user_data_dir();
    std::string log_error;
    if (folder.empty())
      std::fprintf(stderr, "crash log: no per-user data directory on this host; logging is off\n");
    else if (!SessionLog::open(folder / "logs", command_line, &log_error))
      std::fprintf(stderr, "crash log: %s; logging is off\n", log_error.c_str());
    else
      SessionLog::set_crash_context_provider(crash_context_line);
  }

  // 2-3. Configuration, and --disc in place of its image.
  std::string error;
  if (!load_game_config(path_from_utf8(s.config), m.config, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  if (!s.disc.empty()) m.config.disc_image = path_from_utf8(s.disc);

  // 4. What the crash report names the run by.
  if (s.crash_log) {
    std::string context = "game: " + m.config.id + "\nconfig: " + s.config;
    if (m.config.disc_image) context += "\ndisc: " + path_to_utf8(*m.config.disc_image);
    SessionLog::set_crash_context(context);
  }

  // 5. The default memory card of a windowed run.
  m.card_path = s.vmu;
  if (s.windowed() && s.vmu.empty()) {
    m.card_path = path_to_utf8(default_card_path(m.config.id));
    if (!m.card_path.empty())
      std::printf("memory card: default card for %s is %s\n", m.config.id.c_str(),
                  m.card_path.c_str());
  }

  // 6. Widescreen patch. A hook without a usable base scale is no hook.
  m.patches = s.patches;
  if (s.aspect > 0) {
    const double base = m.config.x_scale_base;
    if (m.config.x_scale_address != 0 && std::isfinite(base) && base > 0) {
      const float scale = float(base * ((4.0 / 3.0) / s.aspect));
      m.patches.push_back({m.config.x_scale_address, float_bits(scale)});
      m.widescreen_address = m.config.x_scale_address;
      std::printf("widescreen: aspect %.4f, x scale %.4f -> %.4f at 0x%08x\n", s.aspect, base,
                  double(scale), m.config.x_scale_address);
    } else {
      std::fprintf(stderr, "widescreen: this title has no projection hook configured\n");
    }
  }

  // 7. Field-of-view patch.
  if (s.fov) {
    const double fov = *s.fov;
    const double base = m.config.fov_base_degrees;
    if (std::fabs(fov - base) < 1e-6) {
      std::printf("fov: %.1f degrees (the title's own value; no patch)\n", fov);
    } else if (m.config.fov_address == 0) {
      std::fprintf(stderr, "--fov: this title has no field-of-view hook configured\n");
      return false;
    } else {
      const double radians = fov * kPi / 180.0;
      const float rad_f = float(radians);
      m.patches.push_back({m.config.fov_address, float_bits(rad_f)});
      m.hud_scale = float(std::tan(base * kPi / 180.0 / 2.0) / std::tan(radians / 2.0));
      std::printf("fov: %.1f -> %.1f degrees (%.6f rad) at 0x%08x; hud model scale %.4f\n", base,
                  fov, double(rad_f), m.config.fov_address, double(m.hud_scale));
    }
  }

  // 8. Gamma.
  if (s.gamma_given)
    std::printf("gamma: %.3f (presentation only; the guest framebuffer is unchanged)\n", s.gamma);

  // 9. Disc.
  if (m.config.disc_image) {
    m.disc = gdrom::Disc::open(*m.config.disc_image, error);
    if (!m.disc) {
      std::fprintf(stderr, "disc: %s\n", error.c_str());
      return false;
    }
  }

  // 10. Boot program (its SHA-1 is checked by the loader).
  if (!gdrom::load_boot_program(m.config, m.disc.get(), m.boot_program, m.boot_from_disc, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  if (m.boot_from_disc)
    std::printf("boot program: %zu bytes from the disc at LBA %u\n", m.boot_program.size(),
                m.config.boot_lba);

  // 11. The SH-4 clock, before anything that reads it is built.
  sh4_clock_hz = u64(s.sh4_clock_mhz) * 1000000;
  if (s.sh4_clock_mhz != 200)
    std::printf("sh4: running at %u MHz instead of the console's 200; each vertical blank now "
                "gives the title %.2fx the cycles it had. Video, audio and the disc keep their "
                "own timing\n",
                s.sh4_clock_mhz, s.sh4_clock_mhz / 200.0);

  // 12-14. Machine, BIOS services, --bios and --flash images.
  m.system = std::make_unique<System>();
  System& sys = *m.system;
  mem::DcMemory& memory = sys.memory;
  m.bios = std::make_unique<hle::Bios>(sys);
  m.bios->disc = m.disc.get();
  if (!s.bios.empty()) {
    if (!read_exact_image("--bios", s.bios, kBiosImageBytes, memory.bios())) return false;
    std::printf("bios: loaded %s (its data only; the BIOS calls stay native)\n", s.bios.c_str());
  }
  if (!s.flash.empty()) {
    if (!read_exact_image("--flash", s.flash, kFlashImageBytes, memory.flash())) return false;
    std::printf("flash: loaded %s\n", s.flash.c_str());
  }

  // 15-16. BIOS settings; install, then the BIOS boot state (which also
  //        synthesises the flash when no image was copied in).
  m.bios->language = 1;
  m.bios->region = region_code(m.config.region);
  m.bios->broadcast = m.bios->region == 2 ? 1 : 0;
  sys.install();
  m.bios->boot(m.config.entry);

  // 17-18. Low RAM as the boot left it, then the boot program (the loader
  //        refused one that does not fit main RAM from its load offset).
  m.low_ram.assign(memory.main_ram() + 0x8000, memory.main_ram() + 0x10000);
  std::memcpy(memory.main_ram() + (m.config.load_address & 0xFFFFFF), m.boot_program.data(),
              m.boot_program.size());

  // Driver events and hooks live from here on.
  m.events = std::make_unique<app::DriverEvents>(sys, app::DriverSwitches::from_environment());

  // 19. PowerVR core and its hooks.
  m.core = std::make_unique<pvr::Core>(sys.scheduler, sys.holly_intc, sys.spg, memory);
  memory.map_region(pvr::Core::kRegBase, pvr::Core::kRegEnd, m.core.get());
  memory.map_region(pvr::Core::kTaBase, pvr::Core::kTaEnd, m.core.get());
  if (!s.dump_ta.empty() || s.dump_ta_at_frame != 0)
    m.dump = std::make_unique<DumpState>(s.dump_ta_frame, s.dump_ta_at_frame, sys, s.dump_ta,
                                         s.dump_vram, *m.core);
  m.events->install_core_hooks(*m.core, s.stop_on_ta, m.dump.get());

  // 20. DMA controller, system block, G2 DMA and the plain blocks.
  m.dmac = std::make_unique<sh4::Dmac>(memory);
  m.sysblock = std::make_unique<holly::SysBlock>(*m.dmac, sys.holly_intc, memory, *m.core);
  m.g2dma = std::make_unique<holly::G2Dma>(sys.scheduler, sys.holly_intc, memory);
  auto block = [&m](u32 base, u32 words) {
    m.blocks.push_back(std::make_unique<mem::RegisterFile>(base, words));
    return m.blocks.back().get();
  };
  memory.map_p4_region(sh4::Dmac::kBase, sh4::Dmac::kEnd, m.dmac.get());
  memory.map_region(holly::SysBlock::kBase, holly::SysBlock::kEnd, m.sysblock.get());
  memory.map_region(0x005F6940, 0x005F6960, block(0x005F6940, 8));
  if (!platform::getenv_utf8("VEXIL_NO_G1_STUB"))
    memory.map_region(0x005F7400, 0x005F7500, block(0x005F7400, 64));
  memory.map_region(holly::G2Dma::kBase, holly::G2Dma::kEnd, m.g2dma.get());
  memory.map_region(0x005F7C00, 0x005F7D00, block(0x005F7C00, 64));
  m.null_region = std::make_unique<mem::NullRegion>();
  memory.map_p4_region(0xF0000000, 0xF6000000, m.null_region.get());
  memory.map_p4_region(0xFF800000, 0xFF800050, block(0xFF800000, 20));
  memory.map_p4_region(0xFF200000, 0xFF200024, block(0xFF200000, 9));
  memory.map_p4_region(0xFFC00000, 0xFFC00010, block(0xFFC00000, 4));
  memory.map_p4_region(0xFFC80000, 0xFFC80040, block(0xFFC80000, 16));
  m.serial = std::make_unique<mem::SerialCapture>();
  memory.map_p4_region(0xFFE80000, 0xFFE80028, m.serial.get());

  // 21. Maple bus and its devices.
  if (!attach_maple(sys, s, m.card_path, m.maple)) return false;

  // 22. Input: presses, replay, recording, and the per-frame input step.
  m.input.presses = app::parse_presses(s.press);
  if (!s.replay_input.empty()) {
    if (!app::read_input_recording(s.replay_input, m.input.records)) {
      std::fprintf(stderr, "--replay-input %s: cannot read it\n", s.replay_input.c_str());
      return false;
    }
    std::printf("input: replaying %zu controller changes from %s\n", m.input.records.size(),
                s.replay_input.c_str());
  }
  if (!s.record_input.empty() && !m.input.open_recording(s.record_input)) {
    std::fprintf(stderr, "--record-input %s: cannot write it\n", s.record_input.c_str());
    return false;
  }
  {
    MapleDevices* maple = &m.maple;
    app::InputState* input = &m.input;
    System* system = m.system.get();
    sys.spg.vblank_hook = [maple, input, system] {
      input->apply(system->spg.frame_count, maple->controller->condition);
      maple->bus->vblank_trigger();
    };
  }

  // 23. Frame statistics: a headless run records no frame, but a trace file
  // asked for still gets its header.
  m.frame_stats = std::make_unique<host::FrameStats>();

  // 24. The window, only when windowed.
  if (s.windowed()) {
    m.window = std::make_unique<app::WindowRun>();
    m.window->stats = m.frame_stats.get();
    app::WindowSetup w;
    w.settings = &s;
    w.title = m.config.title;
    w.patches = m.patches;
    w.widescreen_address = m.widescreen_address;
    w.has_x_scale_hook = m.config.x_scale_address != 0;
    w.hud_scale = m.hud_scale;
    w.system = &sys;
    w.core = m.core.get();
    w.jump_pack = m.maple.jump_pack;
    w.controller = m.maple.controller;
    w.input = &m.input;
    w.audio = &m.audio;
    if (!app::start_window(*m.window, w)) return false;
  }

  // 25. Sound: the chip, its sink and the audio output.
  m.aica = std::make_unique<aica::Aica>(sys.scheduler, sys.holly_intc, memory);
  memory.map_region(aica::kAicaRegBase, aica::kAicaRegEnd, &m.aica->mmio());
  if (!s.no_audio && (s.audio || s.windowed())) {
    if (m.audio.open(44100, s.audio_device)) {
      m.audio.set_volume(float(s.audio_volume / 100.0));
      if (s.audio_buffer_ms)
        m.audio.target_frames = std::max<u32>(1024, s.audio_buffer_ms * 44100 / 1000);
      if (!s.audio_device.empty() && s.audio_device != m.audio.device_name)
        std::printf("audio: could not use '%s'; playing through '%s' at %d%% volume\n",
                    s.audio_device.c_str(), m.audio.device_name.c_str(), int(s.audio_volume));
      else
        std::printf("audio: playing through '%s' at %d%% volume\n", m.audio.device_name.c_str(),
                    int(s.audio_volume));
    } else {
      std::fprintf(stderr, "audio: %s\n", m.audio.error.c_str());
    }
  }
  m.events->install_sound_sink(*m.aica, m.audio, !s.wav.empty());

  // 26. The console clock.
  m.rtc = std::make_unique<aica::Rtc>();
  memory.map_region(0x00710000, 0x00710100, m.rtc.get());
  m.events->install_rtc(*m.rtc, s.rtc_seed);

  // Patches, through the memory map so that device addresses reach devices
  // (all of them are mapped by now). They are written before the watchdog's
  // hooks exist: a patch at an unmapped address is counted like any other
  // unmapped access instead of stopping a run that has not started, and no
  // patch is a guest write to observe.
  for (const Patch& p : m.patches) {
    memory.write32(p.address, p.value);
    std::printf("patched 0x%08x = 0x%08x\n", p.address, p.value);
  }

  // 27. Watchdog, unmapped stop, write hash and log, sampler.
  if (!m.events->install_watchdog(s.write_hash, s.write_log, s.mask_segment, s.write_log_first,
                                  s.write_log_count, s.max_frames, s.max_seconds, s.sample))
    return false;

  // 28. Interpreted code named by the environment.
  if (auto range = platform::getenv_utf8("VEXIL_INTERP_RANGE")) {
    const char* end = nullptr;
    const u32 lo = u32(app::c_integer(range->c_str(), nullptr, &end));
    if (end && *end == ':') sh4::set_interpreted_range(lo, u32(app::c_integer(end + 1)));
  }
  if (auto funcs = platform::getenv_utf8("VEXIL_INTERP_FUNCS")) {
    const auto pairs = parse_range_list(*funcs);
    sh4::set_interpreted_functions(pairs);
    std::printf("interpreting %zu named functions\n", pairs.size());
  }

  // 29. The write watch.
  m.events->install_watch();

  // 30. The replay check record.
  m.replay.context = &sys.context;
  m.replay.memory = &memory;
  if (s.replay || s.replay_self_check || !s.replay_only.empty()) {
    m.replay.functions = app::parse_address_list(s.replay_only);
    m.replay.interrupt_counter = &sys.interrupts;
    m.replay.self_check = s.replay_self_check;
    sh4::set_replay_context(&m.replay);
    std::printf("replay: comparing %s against %s\n",
                m.replay.functions.empty() ? "every function" : "the named functions",
                s.replay_self_check ? "the translated code again (self-check)" : "the interpreter");
  }

  // 32. The entry must have a translated function (also under --interpret).
  if (!sh4::lookup_translated(m.config.entry, nullptr)) {
    std::fprintf(stderr, "no translated function at entry 0x%08x\n", m.config.entry);
    return false;
  }
  return true;
}

// ---- The run. ----

struct RunOutcome {
  const char* stop_reason = "returned from the entry function";
  int exit_code = 0;
  double host_seconds = 0;
};

// Enters the guest once (or loops the interpreter under --interpret), waits
// for the stop and freezes the machine before anything reads it.
RunOutcome run_title(Machine& m, const Settings& s) {
  const app::RunResult r = app::run_title(*m.system, m.config.entry, s.interpret, &m.profiler);
  app::freeze_machine(*m.system, m.core.get(), m.maple.jump_pack, m.aica.get());
  return {r.stop_reason, r.exit_code, r.host_seconds};
}

// ---- End-of-run output. ----

int end_of_run_output(Machine& m, const Settings& s, const RunOutcome& outcome, const char* program) {
  app::EndOfRun p;
  p.settings = &s;
  p.program = program ? program : "";
  p.system = m.system.get();
  p.config = &m.config;
  p.boot_program = m.boot_program;
  p.low_ram_copy = m.low_ram;
  p.profiler = &m.profiler;
  p.bios = m.bios.get();
  p.core = m.core.get();
  p.dmac = m.dmac.get();
  p.sysblock = m.sysblock.get();
  p.g2dma = m.g2dma.get();
  p.bus = m.maple.bus.get();
  p.controller = m.maple.controller;
  p.jump_pack = m.maple.jump_pack;
  p.memory_card = m.maple.card;
  p.aica = m.aica.get();
  p.serial = m.serial.get();
  p.audio = &m.audio;
  p.events = m.events.get();
  p.input = &m.input;
  if (m.window) {
    app::WindowRun* window = m.window.get();
    const Settings* settings = &s;
    const System* system = m.system.get();
    p.window_output = [window, settings, system] {
      app::window_summary(*window, *settings, system->spg.frame_count);
    };
  }
  return app::end_of_run(p, {outcome.stop_reason, outcome.exit_code, outcome.host_seconds});
}

}  // namespace

int run(int argc, char** argv) {
  // Whatever mode the guest leaves, the process's host code gets the
  // default floating-point environment back when run returns.
  sh4::ScopedDefaultFpEnv fp_guard;

  // A host fault prints itself and its stack; a session log opened later
  // replaces this with its own handler.
  if (platform::getenv_utf8("VEXIL_FAULT_TRACE")) crash::install_fault_trace();
  if (platform::getenv_utf8("VEXIL_UNBUFFERED")) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
  }

  Settings settings;
  const app::ParseResult parsed =
      app::parse_command_line(argc, argv, settings, [] { return host::list_audio_devices(); });
  std::fputs(parsed.out.c_str(), stdout);
  std::fputs(parsed.err.c_str(), stderr);
  if (parsed.exit_code) {
    std::fflush(stdout);
    return *parsed.exit_code;
  }

  Machine machine;
  if (!assemble(machine, settings, argc, argv)) {
    std::fflush(stdout);
    return 2;
  }
  const RunOutcome outcome = run_title(machine, settings);
  const int code = end_of_run_output(machine, settings, outcome, argc > 0 ? argv[0] : nullptr);
  sh4::set_replay_context(nullptr);
  running_system = nullptr;
  std::fflush(stdout);
  return code;
}

}  // namespace vexil
