// Per-user folders and file helpers.
#include "platform/files.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/files_os.h"

namespace vexil {

namespace {

bool is_id_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

std::filesystem::path user_data_dir() {
  std::filesystem::path base = platform::user_data_base();
  if (base.empty()) return {};
  return base / "vexil-recomp";
}

// Builds the card path and creates its folder on the way; an empty path stands for each way this
// can fail, so callers must test for it before use.
std::filesystem::path default_card_path(const std::string& game_id) {
  if (game_id.empty()) return {};
  // The id becomes a folder name: a separator, a dot or a drive would let it
  // leave the saves folder. The configuration loader enforces the same rule.
  for (unsigned char c : game_id)
    if (!is_id_byte(c)) return {};
  std::filesystem::path base = user_data_dir();
  if (base.empty()) return {};
  std::filesystem::path folder = base / "saves" / path_from_utf8(game_id);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return {};
  // create_directories reports success when the last component already exists
  // as something other than a folder.
  if (!std::filesystem::is_directory(folder, ec) || ec) return {};
  return folder / "vmu_a1.bin";
}

// ---------------------------------------------------------------------------
// File

File& File::operator=(File&& other) noexcept {
  // Without this test, assigning a File to itself would close the handle it is meant to keep.
  if (this != &other) {
    close();
    f_ = std::exchange(other.f_, nullptr);
  }
  return *this;
}

bool File::open(const std::filesystem::path& path) {
  close();
  f_ = open_regular_file(path, "rb");
  return f_ != nullptr;
}

void File::close() {
  if (f_) std::fclose(f_);
  f_ = nullptr;
}

bool File::seek(u64 offset) {
  // Larger offsets would turn negative in the cast to s64.
  return f_ && offset <= u64{INT64_MAX} && files_os::seek(f_, static_cast<s64>(offset), SEEK_SET);
}

// Measures by moving to the end and leaves the position there, so a plain read() needs a seek()
// first; read_at() does its own.
bool File::size(u64& out) {
  if (!f_ || !files_os::seek(f_, 0, SEEK_END)) return false;
  const s64 end = files_os::tell(f_);
  if (end < 0) return false;
  out = static_cast<u64>(end);
  return true;
}

size_t File::read(void* buffer, size_t n) {
  if (!f_ || n == 0) return 0;
  return std::fread(buffer, 1, n, f_);
}

bool File::read_at(u64 offset, void* buffer, size_t n) {
  return seek(offset) && read(buffer, n) == n;
}

// ---------------------------------------------------------------------------
// AtomicFileWriter

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target) : target_(std::move(target)) {}

AtomicFileWriter::~AtomicFileWriter() {
  if (f_) std::fclose(f_);
  f_ = nullptr;
  // Dropping a writer without commit() discards the temporary. After fail(), or for a target
  // written in place, temp_ is empty and nothing is removed.
  if (!committed_ && !temp_.empty()) {
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
  }
}

void AtomicFileWriter::fail() {
  // Only the first failure prints. failed_ then stays set, so later open() calls are refused.
  if (!failed_) std::fprintf(stderr, "cannot write %s\n", path_to_utf8(target_).c_str());
  failed_ = true;
  if (f_) std::fclose(f_);
  f_ = nullptr;
  if (!temp_.empty()) {
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
    temp_.clear();
  }
}

bool AtomicFileWriter::open() {
  if (failed_ || committed_ || f_) {
    fail();
    return false;
  }
  std::error_code ec;
  // A target that does not exist yet, or whose status cannot be read, takes the temporary-file
  // branch.
  const auto st = std::filesystem::status(target_, ec);
  if (!ec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) {
    // A device or a pipe (/dev/null, a terminal) is written in place:
    // renaming a file over it would replace the node itself.
    f_ = fopen_utf8(path_to_utf8(target_), "wb");
    direct_ = f_ != nullptr;
  } else {
    f_ = files_os::create_temp(target_, temp_);
  }
  if (!f_) {
    fail();
    return false;
  }
  return true;
}

bool AtomicFileWriter::write(const void* data, size_t size) {
  if (!f_) {
    fail();
    return false;
  }
  if (size != 0 && std::fwrite(data, 1, size, f_) != size) {
    fail();
    return false;
  }
  return true;
}

bool AtomicFileWriter::commit() {
  if (!f_) {
    fail();
    return false;
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the new name on
  // incomplete contents. A target written in place skips the sync.
  bool ok = std::fflush(f_) == 0 && !std::ferror(f_) && (direct_ || files_os::sync_file(f_));
  // fclose stands on the left of && so that it runs even when ok is already false.
  ok = (std::fclose(f_) == 0) && ok;
  f_ = nullptr;
  if (ok && direct_) {
    committed_ = true;
    return true;
  }
  if (!ok || !files_os::replace_file(temp_, target_)) {
    fail();
    return false;
  }
  temp_.clear();
  // From here the new file is in place, so the folder sync cannot turn the commit into a failure;
  // its result is not used.
  committed_ = true;
  files_os::sync_folder(target_.parent_path());
  return true;
}

bool write_file_atomic(const std::filesystem::path& path, const void* data, size_t size) {
  AtomicFileWriter w(path);
  // The chain stops at the first failing step, and w's destructor then cleans up.
  return w.open() && w.write(data, size) && w.commit();
}

}  // namespace vexil

// ---------------------------------------------------------------------------
// Quiet whole-file operations: every step is checked and its reason kept.

namespace vexil {

namespace {

// A symbolic link is followed so that replacing the card keeps the user's link
// (and the file it names) instead of turning it into a separate regular file.
std::filesystem::path resolve_link(const std::filesystem::path& p) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(p, ec) || ec) return p;
  std::filesystem::path r = std::filesystem::canonical(p, ec);
  return ec ? p : r;
}

// Returns an empty string on success, else the reason. The data goes into a temporary copy first
// and takes the target's name only when that copy is complete.
std::string put_file(const std::filesystem::path& target, const void* data, size_t size,
                     bool replace) {
  files_os::TempCopy temp = files_os::write_temp_copy(target, data, size);
  if (temp.path.empty()) return temp.reason;
  std::string reason = files_os::rename_into_place(temp.path, target, replace);
  if (!reason.empty()) {
    files_os::remove_temp(temp.path);
    return reason;
  }
  files_os::sync_folder(target.parent_path());
  return {};
}

}  // namespace

ReadExactResult read_file_exact(const std::filesystem::path& path, void* buffer, size_t size) {
  size_t got = 0;
  ReadExactResult out = files_os::read_up_to(path, buffer, size, got);
  // Asked for 1024 bytes, a 1000-byte file reads without error but leaves got at 1000, which
  // becomes an error here.
  if (out.status == ReadExactStatus::ok && got != size) {
    out.status = ReadExactStatus::error;
    out.reason = "the file ended after " + std::to_string(got) + " bytes";
  }
  return out;
}

std::string replace_file_atomic(const std::filesystem::path& path, const void* data, size_t size) {
  return put_file(resolve_link(path), data, size, true);
}

std::string create_file_atomic(const std::filesystem::path& path, const void* data, size_t size) {
  return put_file(path, data, size, false);
}

}  // namespace vexil

// ---------------------------------------------------------------------------
// Files read from outside: the same on every platform.

namespace vexil {

std::FILE* open_regular_file(const std::filesystem::path& path, const char* mode) {
  // The status, links followed, before anything is opened.
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  // Folders, pipes and devices are refused here; opening a pipe for reading could block until a
  // writer appears.
  if (ec || !std::filesystem::is_regular_file(st)) return nullptr;
  return fopen_utf8(path_to_utf8(path), mode);
}

namespace {

bool all_digits(std::string_view s) {
  // all_of is true for an empty range, so emptiness needs its own test; without it a bare ".tmp-"
  // suffix would pass.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// target_name + ".tmp" + digits + "-" + digits, as the atomic writers name
// their temporaries.
bool is_temporary_of(std::string_view target_name, std::string_view name) {
  constexpr std::string_view kTmp = ".tmp";
  // The size test comes first so the substr calls stay in range and at least one character follows
  // the suffix.
  if (name.size() <= target_name.size() + kTmp.size() ||
      name.substr(0, target_name.size()) != target_name ||
      name.substr(target_name.size(), kTmp.size()) != kTmp)
    return false;
  const std::string_view rest = name.substr(target_name.size() + kTmp.size());
  const size_t dash = rest.find('-');
  // For target a.bin, a.bin.tmp12-3 leaves 12-3 and matches, while 12-3-4 fails because the tail
  // holds a second dash.
  return dash != std::string_view::npos && all_digits(rest.substr(0, dash)) &&
         all_digits(rest.substr(dash + 1));
}

}  // namespace

// Matching is by name alone, so run this while no writer has a temporary open for the same target.
// Errors end the scan or skip an entry; the count covers files actually removed.
size_t remove_stale_temporaries(const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  const std::string target_name = path_to_utf8(target.filename());
  if (target_name.empty()) return 0;
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  size_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (!is_temporary_of(target_name, path_to_utf8(p.filename()))) continue;
    std::error_code st_ec;
    // Links are not followed: only a file of our own is removed.
    if (!fs::is_regular_file(fs::symlink_status(p, st_ec)) || st_ec) continue;
    std::error_code rm_ec;
    if (fs::remove(p, rm_ec) && !rm_ec) ++removed;
  }
  return removed;
}

ReadTextStatus read_text_file(const std::filesystem::path& path, size_t max_bytes,
                              std::string& text) {
  text.clear();
  std::FILE* f = open_regular_file(path, "rb");
  if (!f) return ReadTextStatus::cannot_open;
  char buffer[8192];
  bool too_large = false;
  for (;;) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, f);
    if (n == 0) break;
    // Subtracting cannot wrap, since text never grows past max_bytes. With a limit of 10000, the
    // first 8192 bytes fit and 1808 remain; a next chunk of 2000 stops the loop with the first
    // 8192 still in text.
    if (n > max_bytes - text.size()) {
      too_large = true;
      break;
    }
    text.append(buffer, n);
  }
  // fread returns 0 for both end of file and error, so ferror tells them apart, and it must be
  // asked before fclose.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return ReadTextStatus::cannot_read;
  return too_large ? ReadTextStatus::too_large : ReadTextStatus::ok;
}

}  // namespace vexil
