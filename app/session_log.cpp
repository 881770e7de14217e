// The session log.
#include "app/session_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "app/crash_report.h"
#include "config/sha1.h"
#include "platform/files.h"
#include "platform/modules.h"
#include "platform/platform.h"
#include "sh4/system.h"

namespace vexil {

// Null while no guest is running. crash_context_line tests this before it reads any machine state.
System* running_system = nullptr;

namespace {

// A non-null log is the one test for an open session. end and at_exit both reset it, so whichever
// runs first writes the closing line and the other does nothing. The strings stay readable after
// the close.
struct LogState {
  std::FILE* log = nullptr;
  std::string log_path;
  std::time_t start_time = 0;
  std::string build_info;
  std::string exe_sha1;
  // Outlives the closing of a log, so opening another one later in the same process does not
  // register at_exit twice.
  bool at_exit_registered = false;
};

// Constructed on first use, which in open comes before std::atexit. Exit work runs in reverse
// order, so at_exit still finds this object alive.
LogState& state() {
  static LogState s;
  return s;
}

// Text made only of blanks gives an empty string, and once that case is gone the second search
// must succeed. "\r" counts as a blank, so a file with CRLF line ends reads the same.
std::string trim_blanks(const std::string& s) {
  const char* blanks = " \t\r\n";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

// With position 0, rfind can match only at the very start and does not scan the rest of the
// string.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

std::string local_time_text(std::time_t when, bool for_file_name) {
  const std::tm* lt = std::localtime(&when);
  // std::localtime returns null for a time it cannot convert. The zero text keeps the usual shape,
  // so file names stay well formed.
  if (!lt) return for_file_name ? "00000000-000000" : "0000-00-00 00:00:00";
  char buf[64];
  std::strftime(buf, sizeof buf, for_file_name ? "%Y%m%d-%H%M%S" : "%Y-%m-%d %H:%M:%S", lt);
  return buf;
}

std::string local_time_text(bool for_file_name) {
  return local_time_text(std::time(nullptr), for_file_name);
}

// Collects the matching regular files, sorts them oldest first and removes the surplus from the
// front. A listing that breaks off early prunes only among the files seen so far.
void prune_old_logs(const std::filesystem::path& folder, size_t keep) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  struct Old {
    fs::path path;
    fs::file_time_type time;
  };
  std::vector<Old> logs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e;
    if (!it->is_regular_file(e) || e) continue;
    const std::string name = it->path().filename().string();
    // Both prefix and extension must match, so other files in the folder are never removed.
    if (name.size() < 9 || !starts_with(name, "moltrane-") || it->path().extension() != ".log")
      continue;
    fs::file_time_type t = it->last_write_time(e);
    // A log whose time cannot be read counts as the oldest and goes first.
    if (e) t = fs::file_time_type::min();
    logs.push_back({it->path(), t});
  }
  // Also protects the unsigned subtraction below from wrapping. With 12 logs and keep 9, indices 0
  // to 2 are removed.
  if (logs.size() <= keep) return;
  std::stable_sort(logs.begin(), logs.end(),
                   [](const Old& a, const Old& b) { return a.time < b.time; });
  for (size_t i = 0; i < logs.size() - keep; ++i) {
    std::error_code e;
    fs::remove(logs[i].path, e);
  }
}

// Keys may come in any order and a repeated key keeps its last value. Lines with other keys are
// ignored, and the output order is fixed by the add calls at the end.
std::string read_build_info(const std::filesystem::path& executable) {
  std::ifstream in(executable.parent_path() / "BUILD-INFO.txt");
  if (!in) return {};
  std::string version, commit, built, line;
  while (std::getline(in, line)) {
    line = trim_blanks(line);
    if (starts_with(line, "version:"))
      version = trim_blanks(line.substr(8));
    else if (starts_with(line, "commit:"))
      commit = trim_blanks(line.substr(7));
    else if (starts_with(line, "built:"))
      built = trim_blanks(line.substr(6));
  }
  std::string out;
  // Skips missing parts together with their separator: with no version, the text starts at "commit
  // C, built B" without a leading comma.
  auto add = [&out](const char* label, const std::string& value) {
    if (value.empty()) return;
    if (!out.empty()) out += ", ";
    out += label;
    out += value;
  };
  add("version ", version);
  add("commit ", commit);
  add("built ", built);
  return out;
}

// The size is taken once and bounds the whole read. The upper limit of 0x10000000 bytes is 256
// MiB, which keeps the hashing at startup short.
std::string exe_sha1(const std::filesystem::path& executable) {
  File f;
  if (!f.open(executable)) return {};
  u64 size = 0;
  if (!f.size(size) || size == 0 || size > SessionLog::kMaxHashedExecutable) return {};
  if (!f.seek(0)) return {};
  // Streamed: the executable is never held in memory whole.
  Sha1 sha;
  std::vector<u8> chunk(u64{1} << 16);
  u64 done = 0;
  while (done < size) {
    // The last chunk is cut to what remains: 150000 bytes are read as 65536, 65536 and 18928.
    const size_t want = static_cast<size_t>(std::min<u64>(chunk.size(), size - done));
    const size_t got = f.read(chunk.data(), want);
    // A short read gives no hash at all, since the digest of a partial file would look valid but
    // name the wrong executable.
    if (got != want) return {};
    sha.update(chunk.data(), got);
    done += got;
  }
  return sha.finish_hex();
}

std::FILE* create_log_file(const std::filesystem::path& folder, const std::string& stamp,
                           std::filesystem::path* created, std::string* error) {
  std::filesystem::path candidate;
  // The first try carries no suffix; n = 2 gives "-2", and so on up to kLastSuffix.
  for (int n = 1; n <= SessionLog::kLastSuffix; ++n) {
    std::string name = "moltrane-" + stamp;
    if (n > 1) name += "-" + std::to_string(n);
    name += ".log";
    candidate = folder / name;
    // An exclusive create: an existing log (of a run started in the same
    // second, or of another instance) is never truncated.
    std::FILE* f = fopen_utf8(path_to_utf8(candidate), "wx");
    if (f) {
      if (created) *created = candidate;
      return f;
    }
    // Only a taken name is worth another try. Other errors, such as a folder without write
    // permission, would come back for each suffix. candidate still holds the last path tried, for
    // the message.
    if (errno != EEXIST) break;
  }
  if (error) *error = "cannot create " + path_to_utf8(candidate);
  return nullptr;
}

void crash_context_line(char* buffer, size_t size) {
  CrashText t(buffer, size);
  // The global is read once, so the null test and the later reads use the same pointer.
  const System* sys = running_system;
  if (!sys) {
    t.str("(the guest had not started)");
    return;
  }
  const sh4::Context& c = sys->context;
  t.str("frame ").dec(sys->spg.frame_count);
  t.str(", pc 0x").hex(c.pc, 8).str(", pr 0x").hex(c.pr, 8);
  t.str(", r15 0x").hex(c.r[15], 8).str(", sr 0x").hex(sh4::sh4_read_sr(&c), 8);
}

// ---------------------------------------------------------------------------
// SessionLog

bool SessionLog::is_open() { return state().log != nullptr; }
const std::string& SessionLog::log_path() { return state().log_path; }

// Whatever can fail runs before the state is filled in, so a false return leaves is_open false.
// Header, crash data and exit hook follow only once the streams are redirected.
bool SessionLog::open(const std::filesystem::path& folder, const std::string& command_line,
                      std::string* error) {
  LogState& s = state();
  // A second call keeps the current log and ignores its arguments.
  if (s.log) return true;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    if (error) *error = "cannot create " + path_to_utf8(folder);
    return false;
  }
  // Runs before the new file exists, so the folder ends up with at most kKeptOldLogs + 1 logs,
  // which is 10.
  prune_old_logs(folder, kKeptOldLogs);

  std::filesystem::path chosen;
  std::FILE* f = create_log_file(folder, local_time_text(true), &chosen, error);
  if (!f) return false;
  const std::string path = path_to_utf8(chosen);

  // Unbuffered, so that text already written is not lost in a stdio buffer when the process
  // crashes. Standard output and error get the same treatment below, which also keeps their lines
  // in the order written.
  std::setvbuf(f, nullptr, _IONBF, 0);
  std::fflush(stdout);
  std::fflush(stderr);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  // Printed before the redirection, so it still reaches the console and tells the user where the
  // output goes from here on.
  std::printf("crash log: writing to %s\n", path.c_str());
  std::fflush(stdout);
  if (!platform::redirect_std_streams(f)) {
    std::fclose(f);
    if (error) *error = "cannot redirect stdout/stderr into " + path;
    return false;
  }
  s.log = f;
  s.log_path = path;
  s.start_time = std::time(nullptr);

  // Facts about the host are optional: one that cannot be read leaves a placeholder in the header
  // and does not fail the open.
  std::string cwd = "(unknown)";
  {
    std::error_code e;
    std::filesystem::path p = std::filesystem::current_path(e);
    if (!e) cwd = path_to_utf8(p);
  }
  const std::filesystem::path exe = platform::executable_path();
  const std::string exe_text = exe.empty() ? std::string() : path_to_utf8(exe);
  if (!exe.empty()) {
    s.build_info = read_build_info(exe);
    s.exe_sha1 = exe_sha1(exe);
  }

  // These lines go to standard error, so they land in the log only because the redirection is
  // already done.
  SessionLog::printf("Moltrane-Recomp session log\n");
  SessionLog::printf("started:  %s\n", local_time_text(false).c_str());
  SessionLog::printf("exe:      %s\n", exe_text.c_str());
  SessionLog::printf("build:    %s\n", s.build_info.empty()
                                           ? "(no BUILD-INFO.txt beside the executable)"
                                           : s.build_info.c_str());
  SessionLog::printf("exe sha1: %s\n", s.exe_sha1.empty() ? "(not read)" : s.exe_sha1.c_str());
  SessionLog::printf("cwd:      %s\n", cwd.c_str());
  SessionLog::printf("host:     %s\n", platform::host_description().c_str());
  SessionLog::printf("log:      %s\n", s.log_path.c_str());
  if (!command_line.empty()) SessionLog::printf("command:  %s\n", command_line.c_str());
  SessionLog::printf("\n");

  // The crash module gets its texts before the handlers are installed, so a crash right after that
  // already has them to report.
  crash::set_build_info(s.build_info);
  crash::set_exe_sha1(s.exe_sha1);
  crash::set_log_path(s.log_path);
  crash::install_crash_handlers();
  if (!s.at_exit_registered) {
    s.at_exit_registered = true;
    std::atexit(SessionLog::at_exit);
  }
  return true;
}

void SessionLog::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

// Does nothing without an open log, so a second call is harmless. The duration comes from
// std::time and has a resolution of whole seconds.
void SessionLog::end(int exit_code, bool failed) {
  LogState& s = state();
  if (!s.log) return;
  const double seconds = static_cast<double>(std::time(nullptr) - s.start_time);
  SessionLog::printf("\nsession ended: %s (exit %d, %.1f s)\n",
                     failed ? "the run did not finish cleanly" : "clean exit", exit_code, seconds);
  std::fflush(nullptr);
  std::fclose(s.log);
  // Tells at_exit that the file is already closed; otherwise it would write to and close it again.
  s.log = nullptr;
}

// Covers a process that leaves through exit without calling end. No exit code is known here, so
// the line gives none.
void SessionLog::at_exit() {
  LogState& s = state();
  if (!s.log) return;
  SessionLog::printf("\n[session ended at exit]\n");
  std::fflush(nullptr);
  std::fclose(s.log);
  s.log = nullptr;
}

void SessionLog::set_crash_context_provider(crash::GuestStateProvider provider) {
  crash::set_guest_state_provider(provider);
}

void SessionLog::set_crash_context(const std::string& text) { crash::set_context(text); }

void SessionLog::refresh_module_snapshot() {
  // The clear must come before the snapshot; the other way round would throw away the modules just
  // recorded.
  crash::clear_modules();
  crash::snapshot_modules();
  crash::prepare_local_time();
}

}  // namespace vexil
