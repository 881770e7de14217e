// Small helpers of the diagnostics tests: temporary folders, whole-file
// reads, starting the crash helper and running the binutils oracles.
#pragma once
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace diag_test {

namespace fs = std::filesystem;

inline fs::path make_temp_dir(const char* tag) {
  std::string tmpl = (fs::temp_directory_path() / (std::string("vexil-diag-") + tag + "-XXXXXX")).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  char* made = mkdtemp(buf.data());
  return made ? fs::path(made) : fs::path();
}

struct TempDir {
  explicit TempDir(const char* tag) : path(make_temp_dir(tag)) {}
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Output of a shell command (the oracles: addr2line, nm, sha1sum).
inline std::string run_tool(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

struct ProcessResult {
  int status = -1;  // as waitpid gives it
  std::string out;
  std::string err;
  bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
  bool signalled(int sig) const { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }
};

// Runs program with args; its standard output and error go to files in dir.
// Sanitizers leave the fatal signals to the program's own handlers, and no
// core file is written.
inline ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                                 const fs::path& dir) {
  const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    setenv("ASAN_OPTIONS",
           "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0:"
           "use_sigaltstack=0:detect_leaks=0",
           1);
    unsetenv("VEXIL_PROFILE");
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0) _exit(120);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(121);
  }
  ProcessResult r;
  if (pid < 0) return r;
  waitpid(pid, &r.status, 0);
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

// The session logs in a folder.
inline std::vector<fs::path> logs_in(const fs::path& dir) {
  std::vector<fs::path> logs;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("moltrane-", 0) == 0 && e.path().extension() == ".log") logs.push_back(e.path());
  }
  return logs;
}

}  // namespace diag_test
