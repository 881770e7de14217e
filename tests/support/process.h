// Running a built executable as a process from a test, on POSIX and on
// Windows, without a shell: the program, its arguments, its working folder
// and extra environment variables; its exit code and its two output streams,
// which go to files.
#pragma once
#ifdef _WIN32
#include <windows.h>
// windows.h still defines these two words of 16-bit C as nothing.
#undef near
#undef far
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
extern char** environ;
#endif

namespace testkit {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The text with every CRLF read as LF: what a file written in text mode
// holds on Windows, compared as the LF text it is on POSIX.
inline std::string lf_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

// One word for /bin/sh, whatever it holds: for the Linux-only oracles that
// run through popen.
inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A text file the program wrote (in text mode: CRLF on Windows), as LF text.
inline std::string read_text(const std::filesystem::path& p) { return lf_text(slurp(p)); }

struct ProcessResult {
  int code = -1;    // the exit code (on Windows, an exception's code); -1 when killed by a signal
  int signal = 0;   // POSIX: the signal that ended it
  std::string out, err;
};

// "NAME=VALUE NAME=VALUE" as pairs (values without spaces).
inline std::vector<std::pair<std::string, std::string>> env_pairs(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, end - at);
    const size_t eq = word.find('=');
    if (eq != std::string::npos) out.emplace_back(word.substr(0, eq), word.substr(eq + 1));
    at = end + 1;
  }
  return out;
}

struct ProcessOptions {
  std::filesystem::path dir;                                // working folder; empty: ours
  std::vector<std::pair<std::string, std::string>> env;     // set in the child only
};

#ifdef _WIN32

// One argument as CommandLineToArgvW and the C runtime read it back.
inline std::wstring quote_argument(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring q = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') q.append(backslashes * 2 + 1, L'\\');
    else q.append(backslashes, L'\\');
    backslashes = 0;
    q += c;
  }
  q.append(backslashes * 2, L'\\');
  return q + L"\"";
}

inline std::wstring wide(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

inline ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& out, const std::filesystem::path& err,
                                 const ProcessOptions& options = {}) {
  ProcessResult r;
  std::wstring command = quote_argument(wide(program));
  for (const std::string& a : args) command += L" " + quote_argument(wide(a));
  // The child's environment: ours with the extra variables replaced.
  std::vector<std::wstring> vars;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* v = block; *v; v += std::wcslen(v) + 1) vars.emplace_back(v);
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : options.env) {
    const std::wstring key = wide(name) + L"=";
    std::erase_if(vars, [&](const std::wstring& v) { return _wcsnicmp(v.c_str(), key.c_str(), key.size()) == 0; });
    vars.push_back(key + wide(value));
  }
  std::wstring env_block;
  for (const std::wstring& v : vars) env_block += v + L'\0';
  env_block += L'\0';

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  auto create = [&](const std::filesystem::path& p) {
    return CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE o = create(out), e = create(err);
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = o;
  si.hStdError = e;
  PROCESS_INFORMATION pi{};
  const std::wstring dir = options.dir.wstring();
  const BOOL started =
      o != INVALID_HANDLE_VALUE && e != INVALID_HANDLE_VALUE &&
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                     env_block.data(), dir.empty() ? nullptr : dir.c_str(), &si, &pi);
  for (HANDLE h : {o, e, in})
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!started) return r;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  if (GetExitCodeProcess(pi.hProcess, &code)) r.code = static_cast<int>(code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // The streams are text: CRLF from a Windows program, compared as LF.
  r.out = lf_text(slurp(out));
  r.err = lf_text(slurp(err));
  return r;
}

#else

inline ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& out, const std::filesystem::path& err,
                                 const ProcessOptions& options = {}) {
  ProcessResult r;
  std::vector<std::string> vars;
  for (char** v = environ; *v; ++v) {
    bool replaced = false;
    for (const auto& [name, value] : options.env)
      if (std::strncmp(*v, name.c_str(), name.size()) == 0 && (*v)[name.size()] == '=') replaced = true;
    if (!replaced) vars.emplace_back(*v);
  }
  for (const auto& [name, value] : options.env) vars.push_back(name + "=" + value);
  std::vector<char*> envp, argv;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string prog = program;
  std::vector<std::string> arg_copy = args;
  argv.push_back(prog.data());
  for (std::string& a : arg_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!options.dir.empty() && chdir(options.dir.c_str()) != 0) _exit(120);
    const int i = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (i < 0 || o < 0 || e < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(120);
    execve(prog.c_str(), argv.data(), envp.data());
    _exit(121);
  }
  if (pid < 0) return r;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// A command for /bin/sh, for the Linux-only tests that script one (an X
// server of their own and keys sent into it), with standard output and error
// sent to the two files and no input.
inline ProcessResult run_shell(const std::string& cmd, const std::filesystem::path& out,
                               const std::filesystem::path& err) {
  return run_process("/bin/sh", {"-c", cmd + " </dev/null"}, out, err);
}

#endif

// A run of one of our programs as a player's would be, but with its
// per-user folder (HOME and XDG_DATA_HOME on Linux, APPDATA on Windows) in
// home, in the working folder dir, with SDL's dummy sound driver and the
// extra variables ("NAME=VALUE ..."). Output goes to stdout and stderr in
// output_dir (empty: dir).
inline ProcessResult run_program(const std::string& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& dir,
                                 const std::filesystem::path& home,
                                 const std::string& extra_env = "",
                                 const std::filesystem::path& output_dir = {}) {
  ProcessOptions o;
  o.dir = dir;
  const std::string h = home.string();
  o.env = {{"SDL_AUDIODRIVER", "dummy"}, {"HOME", h}, {"XDG_DATA_HOME", h}, {"APPDATA", h}};
  for (auto& kv : env_pairs(extra_env)) o.env.push_back(kv);
  const std::filesystem::path to = output_dir.empty() ? dir : output_dir;
  return run_process(program, args, to / "stdout", to / "stderr", o);
}

// The rest of the first line of text that starts with prefix; empty when none.
inline std::string line_after(const std::string& text, const std::string& prefix) {
  for (size_t p = text.find(prefix); p != std::string::npos; p = text.find(prefix, p + 1))
    if (p == 0 || text[p - 1] == '\n') {
      const size_t end = text.find('\n', p);
      return text.substr(p + prefix.size(), end == std::string::npos ? end : end - p - prefix.size());
    }
  return {};
}

// A windowed run that could not start for want of a usable Vulkan device.
inline bool window_had_no_vulkan(const ProcessResult& r) {
  return r.code == 2 && r.err.find("window: ") != std::string::npos &&
         (r.err.find("Vulkan") != std::string::npos || r.err.find("vk") != std::string::npos);
}

}  // namespace testkit
