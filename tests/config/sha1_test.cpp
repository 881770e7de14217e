// SHA-1 against the FIPS 180-4 vectors and against sha1sum around the
// padding boundaries.
#include "config/sha1.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/required_tool.h"

namespace {

using namespace vexil;
namespace fs = std::filesystem;

// The lengths exercise the padding differently: the empty text is padding alone, while the 56-byte
// text leaves no room for the 8-byte length in its 64-byte block and needs a second one.
TEST(Sha1, FipsVectors) {
  const std::pair<std::string, const char*> vectors[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& [text, digest] : vectors) EXPECT_EQ(sha1_hex(text.data(), text.size()), digest);
}

// The steps fall below, on and above the 64-byte block size, so partial blocks have to be carried
// from one update to the next. Step 999 leaves a last piece of one byte.
TEST(Sha1, PiecewiseUpdatesMatchOneCall) {
  std::vector<u8> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 7 + 3);
  const std::string whole = sha1_hex(data.data(), data.size());
  for (size_t step : {1u, 3u, 63u, 64u, 65u, 999u}) {
    Sha1 h;
    for (size_t at = 0; at < data.size(); at += step)
      h.update(data.data() + at, std::min(step, data.size() - at));
    EXPECT_EQ(h.finish_hex(), whole) << step;
  }
}

// 55 bytes are the most that fit one block with the marker byte and the length: 55 + 1 + 8 = 64.
// The sizes 119 and 120 are the same edge one block later.
TEST(Sha1, MatchesSha1sumAroundThePaddingEdges) {
  VEXIL_REQUIRE_TOOL(VEXIL_SHA1SUM, "sha1sum");
  const std::string tool = VEXIL_SHA1SUM;
  const fs::path dir = fs::temp_directory_path() / "vexil-sha1-test";
  fs::create_directories(dir);
  for (size_t n : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 4097u}) {
    std::vector<u8> data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<u8>(i * 131 + n);
    const fs::path file = dir / ("data" + std::to_string(n));
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(n));
    const std::string cmd = tool + " '" + file.string() + "'";
    // The deleter runs pclose even when an assertion returns early.
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    ASSERT_TRUE(p);
    char out[128] = {};
    ASSERT_TRUE(std::fgets(out, sizeof out, p.get()));
    // The tool prints 40 hex digits and then the file name, so only the digits are compared.
    EXPECT_EQ(sha1_hex(data.data(), n), std::string(out, 40)) << n;
  }
  fs::remove_all(dir);
}

}  // namespace
