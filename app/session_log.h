// The session log (--crash-log): everything the process writes on standard
// output and standard error goes into a new file in the per-user "logs"
// folder, after a header naming the build, the executable, the host and the
// command. A crash appends a report (app/crash_report.h); a normal end
// appends the line saying how the session ended.
#pragma once
#include <cstddef>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/crash_report.h"

namespace vexil {

class System;

// The system under run: set by run just before the guest is entered and
// cleared at its end. The crash report's guest line reads it.
extern System* running_system;

class SessionLog {
 public:
  static constexpr size_t kKeptOldLogs = 9;
  static constexpr int kLastSuffix = 99;
  static constexpr unsigned long long kMaxHashedExecutable = 0x10000000ull;

  // Opens the log in folder (created when missing) and redirects standard
  // output and standard error into it; true when a log is open. On failure
  // *error (when given) holds "cannot create PATH" or
  // "cannot redirect stdout/stderr into PATH" and nothing is installed.
  static bool open(const std::filesystem::path& folder, const std::string& command_line,
                   std::string* error);
  static bool is_open();
  static const std::string& log_path();

  // Formats to standard error, which is the log once it is open.
  static void printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

  // The last line of a normal session, then closes the log.
  static void end(int exit_code, bool failed);
  // Registered with atexit: ends a log that is still open.
  static void at_exit();

  static void set_crash_context_provider(crash::GuestStateProvider provider);
  static void set_crash_context(const std::string& text);
  // Takes the module table again (after the machine, window and audio have
  // loaded their libraries).
  static void refresh_module_snapshot();
};

// The guest line of a crash report: the frame, pc, pr, r15 and sr of the
// running system, or "(the guest had not started)". Async-signal-safe.
void crash_context_line(char* buffer, size_t size);

// Removes the oldest "moltrane-*.log" files of folder so that at most keep
// of them remain; errors are ignored.
void prune_old_logs(const std::filesystem::path& folder, size_t keep);

// "%Y%m%d-%H%M%S" when for_file_name, else "%Y-%m-%d %H:%M:%S", local time.
std::string local_time_text(bool for_file_name);
std::string local_time_text(std::time_t when, bool for_file_name);

// "version V, commit C, built B" (the parts present) from BUILD-INFO.txt
// beside the executable; empty when there is none.
std::string read_build_info(const std::filesystem::path& executable);

// The SHA-1 of the file as 40 hex digits; empty when it cannot be read, is
// empty or is larger than SessionLog::kMaxHashedExecutable bytes.
std::string exe_sha1(const std::filesystem::path& executable);

// Creates a new log "moltrane-STAMP.log" in folder, or "-2" ... "-99" before
// ".log" when the name is taken; never opens an existing file. Null (with
// *error = "cannot create PATH") when no name is free or creation fails.
std::FILE* create_log_file(const std::filesystem::path& folder, const std::string& stamp,
                           std::filesystem::path* created, std::string* error);

}  // namespace vexil
