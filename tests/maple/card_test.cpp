#include "maple/memory_card.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"

namespace vexil::maple {
namespace {

namespace fs = std::filesystem;
constexpr size_t kSize = MemoryCard::kImageSize;

struct TempDir {
  fs::path path;
  TempDir() {
    static int counter = 0;
    path = fs::temp_directory_path() /
           ("vexil-card-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path operator/(const char* name) const { return path / name; }
  // Every name in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::vector<byte> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<byte>(std::istreambuf_iterator<char>(in), {});
}
void spit(const fs::path& p, const std::vector<byte>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
std::vector<byte> noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<byte> v(n);
  for (byte& b : v) b = static_cast<byte>(rng());
  return v;
}
u32 word_at(const std::vector<byte>& b, size_t offset) {
  u32 v;
  std::memcpy(&v, b.data() + offset, 4);
  return v;
}

// The formatted card as the card's file-system layout describes it, built
// independently of the card's own code.
std::vector<byte> expected_formatted_image() {
  std::vector<byte> img(kSize, 0);
  const size_t root = 255 * 512, fat = 254 * 512;
  for (int i = 0; i < 16; ++i) img[root + i] = 0x55;
  const byte colour[] = {0x01, 0xFF, 0xFF, 0xFF, 0x64};
  const byte stamp[] = {0x19, 0x98, 0x11, 0x27, 0x00, 0x00, 0x59, 0x04};
  const byte media[] = {0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFE, 0x00, 0x01, 0x00, 0xFD, 0x00,
                        0x0D, 0x00, 0x05, 0x00, 0xC8, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x80, 0x00};
  std::memcpy(&img[root + 0x10], colour, sizeof colour);
  std::memcpy(&img[root + 0x30], stamp, sizeof stamp);
  std::memcpy(&img[root + 0x40], media, sizeof media);
  auto set = [&](int block, u16 v) {
    img[fat + 2 * block] = v & 0xFF;
    img[fat + 2 * block + 1] = v >> 8;
  };
  for (int b = 0; b <= 240; ++b) set(b, 0xFFFC);
  set(241, 0xFFFA);
  for (int b = 242; b <= 253; ++b) set(b, static_cast<u16>(b - 1));
  set(254, 0xFFFA);
  set(255, 0xFFFA);
  return img;
}

byte command(MemoryCard& card, u32 cmd, std::vector<u32> payload, std::vector<byte>* reply = nullptr) {
  std::vector<byte> scratch;
  return card.handle(cmd, payload.data(), payload.size(), reply ? *reply : scratch);
}

// A block write of words (little-endian) at the location word.
byte block_write(MemoryCard& card, u32 location, const std::vector<u32>& words) {
  std::vector<u32> p = {0x02000000, location};
  p.insert(p.end(), words.begin(), words.end());
  return command(card, 12, p);
}

TEST(MemoryCard, FormatWritesRootBlockAndFat) {
  MemoryCard card;
  EXPECT_FALSE(card.is_formatted());
  card.image.assign(kSize, 0xEE);
  card.format();
  EXPECT_TRUE(card.is_formatted());
  ASSERT_EQ(card.image.size(), kSize);
  const auto want = expected_formatted_image();
  for (size_t i = 0; i < kSize; ++i) ASSERT_EQ(card.image[i], want[i]) << "offset 0x" << std::hex << i;
}

TEST(MemoryCard, MediaInformationComesFromTheRootBlockOrTheDefaults) {
  MemoryCard card;
  std::vector<byte> r;
  ASSERT_EQ(command(card, 10, {0x02000000}, &r), 8);  // all-zero image: defaults
  const std::vector<byte> defaults = {0x00, 0x00, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFE,
                                      0x00, 0x01, 0x00, 0xFD, 0x00, 0x0D, 0x00, 0x00, 0x00, 0xC8, 0x00,
                                      0x1F, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(r, defaults);
  card.format();
  r.clear();
  ASSERT_EQ(command(card, 10, {0x02000000}, &r), 8);
  const std::vector<byte> formatted = {0x00, 0x00, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00,
                                       0xFE, 0x00, 0x01, 0x00, 0xFD, 0x00, 0x0D, 0x00, 0x05, 0x00,
                                       0xC8, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x80, 0x00};
  EXPECT_EQ(r, formatted);
  // The reply follows the root block, not a fixed table.
  card.image[MemoryCard::kMediaInfoOffset + 14] = 9;
  r.clear();
  command(card, 10, {0x02000000}, &r);
  EXPECT_EQ(r[4 + 14], 9);
  EXPECT_EQ(card.media_info_reads, 3u);
  EXPECT_EQ(command(card, 10, {}), 0xFB);
  EXPECT_EQ(command(card, 10, {0x04000000}), 0xFE);
  EXPECT_EQ(card.media_info_reads, 3u);
}

TEST(MemoryCard, BlockReadsAnswerTheAddressedBlock) {
  MemoryCard card;
  card.image = noise(kSize, 7);
  struct Case {
    u32 location;
    int block;  // -1: refused
  };
  for (const Case& c : {Case{0xFF000000, 255}, Case{0x00000000, 0}, Case{0x01000000, 1},
                        Case{0xC8000300, 200}, Case{0x00010000, -1}, Case{0xFFFF0000, -1}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.location);
    std::vector<byte> r;
    const byte code = command(card, 11, {0x02000000, c.location}, &r);
    if (c.block < 0) {
      EXPECT_EQ(code, 0xFB);
      EXPECT_TRUE(r.empty());
      continue;
    }
    ASSERT_EQ(code, 8);
    ASSERT_EQ(r.size(), 520u);
    EXPECT_EQ(word_at(r, 0), 0x02000000u);
    EXPECT_EQ(word_at(r, 4), c.location);
    EXPECT_TRUE(std::equal(r.begin() + 8, r.end(), card.image.begin() + c.block * 512));
  }
  EXPECT_EQ(card.block_reads, 4u);
  EXPECT_EQ(command(card, 11, {0x02000000}), 0xFB);
  EXPECT_EQ(command(card, 11, {0x01000000, 0}), 0xFE);
  EXPECT_EQ(card.block_reads, 4u);
}

TEST(MemoryCard, BlockWritesChangeTheImageAndRewriteTheFile) {
  TempDir dir;
  const fs::path p = dir / "card.bin";
  spit(p, std::vector<byte>(kSize, 0));
  MemoryCard card;
  ASSERT_EQ(card.load(p), 0);
  EXPECT_EQ(card.path, p);

  std::vector<u32> words(32);
  for (u32 i = 0; i < 32; ++i) words[i] = 0x03020100u + 0x04040404u * i;  // bytes 0, 1, 2, ...
  ASSERT_EQ(block_write(card, 0x00000300, words), 7);  // block 0, phase 3
  auto file = slurp(p);
  ASSERT_EQ(file.size(), kSize);
  for (size_t i = 0; i < kSize; ++i) {
    const byte want = (i >= 384 && i < 512) ? static_cast<byte>(i - 384) : 0;
    ASSERT_EQ(file[i], want) << i;
  }
  EXPECT_EQ(file, card.image);
  EXPECT_EQ(card.block_writes, 1u);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"card.bin"});  // no temporary left

  // The last quarter of the last block fits; one word more does not.
  ASSERT_EQ(block_write(card, 0xFF000300, words), 7);
  const auto before = card.image;
  EXPECT_EQ(block_write(card, 0xFF000300, std::vector<u32>(33, 0xAAAAAAAA)), 0xFB);
  EXPECT_EQ(block_write(card, 0x00010000, {1}), 0xFB);      // block 256
  EXPECT_EQ(block_write(card, 0xFF00FF00, {}), 0xFB);       // phase 255 of block 255
  EXPECT_EQ(card.image, before);
  EXPECT_EQ(slurp(p), before);
  EXPECT_EQ(card.block_writes, 2u);

  // The screen takes writes without touching the card; other functions are refused.
  EXPECT_EQ(command(card, 12, {0x04000000, 0, 0xFFFFFFFF}), 7);
  EXPECT_EQ(card.screen_writes, 1u);
  EXPECT_EQ(command(card, 12, {0x08000000, 0, 1}), 0xFE);
  EXPECT_EQ(command(card, 12, {0x02000000}), 0xFB);
  EXPECT_EQ(card.image, before);

  EXPECT_EQ(command(card, 13, {}), 7);
  EXPECT_EQ(command(card, 14, {}), 7);
  for (u32 cmd : {0u, 3u, 4u, 9u, 15u, 200u}) EXPECT_EQ(command(card, cmd, {0x02000000}), 0xFD) << cmd;
}

TEST(MemoryCard, LoadSortsFilesIntoMissingWrongSizeAndUnreadable) {
  TempDir dir;
  MemoryCard card;
  card.image.assign(kSize, 0x11);

  // Missing, also below a folder that is a file.
  EXPECT_EQ(card.load(dir / "none.bin"), MemoryCard::kMissing);
  spit(dir / "plain", {1, 2, 3});
  EXPECT_EQ(card.load(dir / "plain" / "card.bin"), MemoryCard::kMissing);
  EXPECT_TRUE(card.path.empty());

  // A status that cannot be read is not "missing": a symbolic-link loop
  // and a name too long for the file system (POSIX: wine makes no links and
  // answers a name too long with "path not found").
#ifndef _WIN32
  fs::create_symlink("loop.bin", dir / "loop.bin");
  EXPECT_EQ(card.load(dir / "loop.bin"), MemoryCard::kUnreadable);
  EXPECT_EQ(card.load(dir.path / std::string(300, 'x')), MemoryCard::kUnreadable);
  // ... and such a card is never created over.
  card.format();
  EXPECT_FALSE(card.save_as(dir / "loop.bin"));
  EXPECT_TRUE(fs::is_symlink(dir / "loop.bin"));
  EXPECT_TRUE(card.path.empty());
#endif

  // A successful load takes the image and the path; a failed one clears it.
  auto good = noise(kSize, 3);
  spit(dir / "good.bin", good);
  ASSERT_EQ(card.load(dir / "good.bin"), 0);
  EXPECT_EQ(card.image, good);
  EXPECT_EQ(card.path, dir / "good.bin");
  EXPECT_EQ(card.load(dir / "none.bin"), MemoryCard::kMissing);
  EXPECT_TRUE(card.path.empty());
  EXPECT_FALSE(card.save());
  EXPECT_EQ(slurp(dir / "good.bin"), good);
}

TEST(MemoryCard, WrongSizeFileIsRefusedAndNeverTouched) {
  TempDir dir;
  for (size_t size : {size_t{0}, kSize - 1, kSize + 1, 2 * kSize}) {
    SCOPED_TRACE(size);
    const fs::path p = dir / "odd.bin";
    const auto bytes = noise(size, static_cast<unsigned>(size));
    spit(p, bytes);
    MemoryCard card;
    EXPECT_EQ(card.load(p), MemoryCard::kWrongSize);
    EXPECT_TRUE(card.path.empty());
    // Whatever a caller then does with the card, the file stays as it was.
    card.format();
    EXPECT_FALSE(card.save_as(p));
    EXPECT_FALSE(card.save());
    EXPECT_EQ(block_write(card, 0, {1, 2, 3}), 0xFB);
    EXPECT_EQ(slurp(p), bytes);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"odd.bin"});
  }
  // A folder where the card should be is refused the same way.
  fs::create_directory(dir / "folder.bin");
  MemoryCard card;
  EXPECT_EQ(card.load(dir / "folder.bin"), MemoryCard::kWrongSize);
}

TEST(MemoryCard, CreationNeverReplacesAnExistingFile) {
  TempDir dir;
  const fs::path p = dir / "vmu_a1.bin";
  MemoryCard card;
  ASSERT_EQ(card.load(p), MemoryCard::kMissing);
  card.format();
  ASSERT_TRUE(card.save_as(p));
  EXPECT_EQ(card.path, p);
  EXPECT_EQ(slurp(p), expected_formatted_image());
  EXPECT_EQ(dir.names(), std::vector<std::string>{"vmu_a1.bin"});

  // A second, fresh card aimed at the same file (one that appeared meanwhile)
  // does not replace it.
  MemoryCard other;
  other.image.assign(kSize, 0x77);
  EXPECT_FALSE(other.save_as(p));
  EXPECT_FALSE(other.last_error.empty());
  EXPECT_TRUE(other.path.empty());
  EXPECT_EQ(slurp(p), expected_formatted_image());
  EXPECT_EQ(dir.names(), std::vector<std::string>{"vmu_a1.bin"});

  // A card that has its file saves as usual, also to a new name.
  ASSERT_TRUE(card.save_as(dir / "copy.bin"));
  EXPECT_EQ(slurp(dir / "copy.bin"), expected_formatted_image());
  // No folder to create it in.
  MemoryCard lost;
  EXPECT_FALSE(lost.save_as(dir / "no" / "such" / "card.bin"));
}

// Links, permission bits, fork and file-size limits are POSIX's.
#ifndef _WIN32
TEST(MemoryCard, SavesFollowALinkAndKeepPermissions) {
  TempDir dir;
  const fs::path real = dir / "real.bin", link = dir / "link.bin";
  spit(real, std::vector<byte>(kSize, 0));
  ::chmod(real.c_str(), 0600);
  fs::create_symlink("real.bin", link);
  MemoryCard card;
  ASSERT_EQ(card.load(link), 0);
  ASSERT_EQ(block_write(card, 0, {0x44332211}), 7);
  EXPECT_TRUE(fs::is_symlink(link));
  auto file = slurp(real);
  ASSERT_EQ(file.size(), kSize);
  EXPECT_EQ(word_at(file, 0), 0x44332211u);
  struct stat st;
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// ---------------------------------------------------------------------------
// Crash consistency: a child saving over and over is killed at random moments.

// Image number g: its first eight bytes hold g, the rest follows from g.
void fill_generation(std::vector<byte>& img, u64 g) {
  std::memcpy(img.data(), &g, 8);
  u64 x = g * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 8; i < img.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(img.data() + i, &x, 8);
  }
}

bool is_generation(const std::vector<byte>& img, u64& g) {
  if (img.size() != kSize) return false;
  std::memcpy(&g, img.data(), 8);
  std::vector<byte> want(kSize);
  fill_generation(want, g);
  return want == img;
}

TEST(MemoryCardFile, KilledDuringSavesLeavesTheOldOrTheNewImage) {
  TempDir dir;
  const fs::path p = dir / "card.bin";
  {
    MemoryCard card;
    fill_generation(card.image, 0);
    ASSERT_TRUE(card.create(p));
  }
  std::mt19937 rng(12345);
  const auto stop_at = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  u64 acknowledged = 0;
  int kills = 0, interrupted = 0;
  while (kills < 150 && std::chrono::steady_clock::now() < stop_at) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      MemoryCard card;
      u64 g;
      if (card.load(p) != 0 || !is_generation(card.image, g)) ::_exit(3);
      for (;;) {
        fill_generation(card.image, ++g);
        if (!card.save()) ::_exit(4);
        if (::write(fds[1], &g, 8) != 8) ::_exit(5);
      }
    }
    ::close(fds[1]);
    // Once the child saves, let it run a little, then kill it mid-stride.
    u64 g = 0;
    const bool started = ::read(fds[0], &g, 8) == 8;
    if (started) acknowledged = g;
    ::usleep(std::uniform_int_distribution<unsigned>(0, 3000)(rng));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(started) << "the child did not save (status " << status << ")";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    while (::read(fds[0], &g, 8) == 8) acknowledged = g;
    ::close(fds[0]);
    ++kills;

    u64 found = 0;
    const auto file = slurp(p);
    ASSERT_TRUE(is_generation(file, found)) << "after kill " << kills << ": " << file.size() << " bytes";
    // Every acknowledged save is there; at most the one under way beyond it.
    ASSERT_TRUE(found == acknowledged || found == acknowledged + 1)
        << "found " << found << ", acknowledged " << acknowledged;
    for (const auto& name : dir.names()) {
      if (name == "card.bin") continue;
      ++interrupted;  // a temporary the kill left behind
      fs::remove(dir.path / name);
    }
  }
  RecordProperty("kills", kills);
  RecordProperty("interrupted", interrupted);
  EXPECT_GE(kills, 20);
  EXPECT_GT(interrupted, 0) << "no kill landed inside a save";
}

// A save killed before its rename leaves its temporary file; opening the card
// removes such leftovers of this card, and only those.
TEST(MemoryCardFile, OpeningACardRemovesItsStaleTemporaries) {
  TempDir dir;
  const fs::path p = dir / "card.bin";
  {
    MemoryCard card;
    fill_generation(card.image, 1);
    ASSERT_TRUE(card.create(p));
  }
  // A real leftover: a save that a file-size limit kills in the middle of
  // writing its temporary.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    MemoryCard card;
    if (card.load(p) != 0) ::_exit(3);
    struct rlimit lim;
    ::getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = 4096;
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(4);
    fill_generation(card.image, 2);
    card.save();
    ::_exit(5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  ASSERT_EQ(dir.names().size(), 2u);

  spit(dir / "card.bin.tmp99-3", noise(100, 1));  // another stale one
  // Names that are not the writer's, and entries that are not regular files.
  std::vector<std::string> kept = {"card.bin", "keep"};
  for (const char* name : {"card.bin.tmp", "card.bin.tmp12-", "card.bin.tmp-3", "card.bin.tmp1x-3",
                           "card.bin.tmp12-3x", "card.bin.tmp 1-2", "xcard.bin.tmp1-2",
                           "other.bin.tmp1-2", "card.bin.tmp1-2.bak"}) {
    spit(dir / name, noise(10, 2));
    kept.push_back(name);
  }
  spit(dir / "keep", noise(10, 3));
  fs::create_directories(dir / "card.bin.tmp5-6");
  spit(dir.path / "card.bin.tmp5-6" / "inside", noise(10, 4));
  fs::create_symlink(dir / "keep", dir / "card.bin.tmp7-8");
  kept.push_back("card.bin.tmp5-6");
  kept.push_back("card.bin.tmp7-8");
  std::sort(kept.begin(), kept.end());

  MemoryCard card;
  ASSERT_EQ(card.load(p), 0);
  u64 g = 0;
  EXPECT_TRUE(is_generation(card.image, g));
  EXPECT_EQ(g, 1u);
  EXPECT_EQ(dir.names(), kept);
  EXPECT_TRUE(fs::exists(dir.path / "card.bin.tmp5-6" / "inside"));
}

// ---------------------------------------------------------------------------
// Failure injection: a file-size limit makes the save's write fail.

TEST(MemoryCardFile, FailedSaveKeepsTheOldImageReportsAndRecovers) {
  TempDir dir;
  const fs::path p = dir / "card.bin";
  const fs::path errors = dir.path.parent_path() / (dir.path.filename().string() + ".err");
  const auto old_image = noise(kSize, 99);
  spit(p, old_image);

  int go[2], ready[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(10);
    ::signal(SIGXFSZ, SIG_IGN);
    MemoryCard card;
    if (card.load(p) != 0) ::_exit(11);
    struct rlimit lim;
    ::getrlimit(RLIMIT_FSIZE, &lim);
    const rlim_t soft = lim.rlim_cur;
    lim.rlim_cur = 65536;
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(12);
    byte code = block_write(card, 0x00000000, {0xAAAAAAAA, 0xBBBBBBBB});
    if (::write(ready[1], &code, 1) != 1) ::_exit(13);
    if (::read(go[0], &code, 1) != 1) ::_exit(14);
    lim.rlim_cur = soft;
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(15);
    code = block_write(card, 0x01000000, {0xCCCCCCCC});
    ::_exit(code == 7 ? 0 : 16);
  }
  byte code = 0;
  ASSERT_EQ(::read(ready[0], &code, 1), 1);
  EXPECT_EQ(code, 0xFB);
  EXPECT_EQ(slurp(p), old_image);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"card.bin"});
  std::ifstream err_in(errors);
  std::string text((std::istreambuf_iterator<char>(err_in)), {});
  EXPECT_EQ(text, "memory card: could not save " + p.string() + ": File too large\n");

  ASSERT_EQ(::write(go[1], &code, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The next save carried the failed change as well as its own.
  auto want = old_image;
  for (int i = 0; i < 4; ++i) want[i] = 0xAA, want[4 + i] = 0xBB, want[512 + i] = 0xCC;
  EXPECT_EQ(slurp(p), want);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"card.bin"});
  for (int fd : {go[0], go[1], ready[0], ready[1]}) ::close(fd);
  fs::remove(errors);
}
#endif  // _WIN32

}  // namespace
}  // namespace vexil::maple
