// Per-user folders and file helpers.
#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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
  if (this != &other) {
    close();
    f_ = std::exchange(other.f_, nullptr);
  }
  return *this;
}

bool File::open(const std::filesystem::path& path) {
  close();
  f_ = fopen_utf8(path_to_utf8(path), "rb");
  return f_ != nullptr;
}

void File::close() {
  if (f_) std::fclose(f_);
  f_ = nullptr;
}

bool File::seek(u64 offset) {
  if (!f_ || offset > u64{INT64_MAX}) return false;
#ifdef _WIN32
  return _fseeki64(f_, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(f_, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

bool File::size(u64& out) {
  if (!f_) return false;
#ifdef _WIN32
  if (_fseeki64(f_, 0, SEEK_END) != 0) return false;
  __int64 end = _ftelli64(f_);
#else
  if (fseeko(f_, 0, SEEK_END) != 0) return false;
  off_t end = ftello(f_);
#endif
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

namespace {

#ifdef _WIN32
std::FILE* create_temp(const std::filesystem::path& target, std::filesystem::path& temp) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path p = target;
    p += L".tmp" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt);
    std::FILE* f = _wfopen(p.c_str(), L"wbx");
    if (f) {
      temp = p;
      return f;
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

bool sync_file(std::FILE* f) { return _commit(_fileno(f)) == 0; }

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void sync_folder(const std::filesystem::path&) {}  // MOVEFILE_WRITE_THROUGH covers it
#else
std::FILE* create_temp(const std::filesystem::path& target, std::filesystem::path& temp) {
  // A name of our own with O_EXCL, not mkstemp: the file gets the usual
  // permissions (0666 less the umask), as the target would.
  static unsigned counter = 0;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path p = target;
    p += ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    int fd;
    do {
      fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      std::FILE* f = ::fdopen(fd, "wb");
      if (!f) {
        ::close(fd);
        ::unlink(p.c_str());
        return nullptr;
      }
      temp = p;
      return f;
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

bool sync_file(std::FILE* f) {
  int r;
  do {
    r = ::fsync(::fileno(f));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// Makes the rename itself durable. Some file systems refuse fsync on a folder;
// the data is already synced, so that is not a failure of the write.
void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  while (::fsync(fd) != 0 && errno == EINTR) {
  }
  ::close(fd);
}
#endif

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target) : target_(std::move(target)) {}

AtomicFileWriter::~AtomicFileWriter() {
  if (f_) std::fclose(f_);
  f_ = nullptr;
  if (!committed_ && !temp_.empty()) {
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
  }
}

void AtomicFileWriter::fail() {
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
  f_ = create_temp(target_, temp_);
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
  bool ok = std::fflush(f_) == 0 && !std::ferror(f_) && sync_file(f_);
  ok = (std::fclose(f_) == 0) && ok;
  f_ = nullptr;
  if (!ok || !replace_file(temp_, target_)) {
    fail();
    return false;
  }
  temp_.clear();
  committed_ = true;
  sync_folder(target_.parent_path());
  return true;
}

bool write_file_atomic(const std::filesystem::path& path, const void* data, size_t size) {
  AtomicFileWriter w(path);
  return w.open() && w.write(data, size) && w.commit();
}

}  // namespace vexil
