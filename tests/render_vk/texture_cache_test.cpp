// The texture cache on a real device: textures are read back by presenting
// the cached image 1:1 into a small target.
#include "render/vk/texture_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "present_target.h"
#include "render/texture.h"
#include "render/vk/presenter.h"

namespace vexil::render::vk {
namespace {

constexpr u32 kVramSize = 512 * 1024;
constexpr u32 kTexAddr = 0x1000;  // an 8x8 RGB565 texture in rows: 128 bytes
constexpr u32 kTexTcw = (1u << 27) | (1u << 26) | (kTexAddr >> 3);
constexpr u32 kPalAddr = 0x2000;  // an 8x8 twiddled 8-bit palette texture: 64 bytes
constexpr u32 kPalTcw = (6u << 27) | (kPalAddr >> 3);
constexpr u32 kTsp8x8 = 0;

class TextureCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ctx = test::shared_context(&why);
    if (ctx == nullptr) GTEST_SKIP() << "no Vulkan instance or device: " << why;
    VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                         VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = 1;
    info.pBindings = &binding;
    ASSERT_EQ(vkCreateDescriptorSetLayout(ctx->device, &info, nullptr, &layout), VK_SUCCESS);
    ASSERT_TRUE(cache.init(ctx, layout)) << cache.error;
    vram.assign(kVramSize, 0);
    for (u32 i = 0; i < 64; ++i) put16(kTexAddr + 2 * i, u16(0x1234 + i * 0x0841));
  }
  void TearDown() override {
    cache.release();
    if (layout != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(ctx->device, layout, nullptr);
  }

  void put16(u32 at, u16 v) { std::memcpy(&vram[at], &v, 2); }

  VkDescriptorSet lookup(u32 tcw, u32 tsp, bool wrap = false) {
    VkDescriptorSet set = VK_NULL_HANDLE;
    std::string error;
    EXPECT_TRUE(submit_once(*ctx, [&](VkCommandBuffer cmd) { set = cache.lookup(cmd, tcw, tsp, wrap); },
                            &error))
        << error;
    return set;
  }

  // The picture of an image, as the sampler sees it, with alpha forced to 255.
  std::vector<u32> show(VkImageView view, u32 w, u32 h) {
    test::Target target;
    Presenter presenter;
    EXPECT_TRUE(target.create(*ctx, w, h));
    EXPECT_TRUE(presenter.init(ctx, target.pass())) << presenter.error;
    EXPECT_TRUE(presenter.use_image(view, w, h));
    target.render({}, [&](VkCommandBuffer cmd) { EXPECT_TRUE(presenter.draw(cmd, w, h)); });
    std::vector<u32> out;
    for (u32 y = 0; y < h; ++y)
      for (u32 x = 0; x < w; ++x) out.push_back(target.pixel(x, y));
    return out;
  }

  std::vector<u32> show_entry(u32 tcw, u32 tsp, bool wrap = false) {
    auto it = cache.entries.find(TextureCache::texture_key(tcw, tsp, wrap));
    if (it == cache.entries.end() || it->second.view == VK_NULL_HANDLE) return {};
    return show(it->second.view, it->second.info.width, it->second.info.height);
  }

  // The RGB565 texture as it should look.
  std::vector<u32> expected_rgb565() const {
    std::vector<u32> out;
    for (u32 i = 0; i < 64; ++i) {
      u16 t;
      std::memcpy(&t, &vram[kTexAddr + 2 * i], 2);
      out.push_back(convert_pixel(kTexRgb565, t));
    }
    return out;
  }

  Context* ctx = nullptr;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  TextureCache cache;
  std::vector<u8> vram;
};

TEST_F(TextureCacheTest, NothingHappensBeforeTheVramIsSet) {
  EXPECT_EQ(lookup(kTexTcw, kTsp8x8), VK_NULL_HANDLE);
  TextureCache bare;  // no init either
  EXPECT_EQ(bare.lookup(VK_NULL_HANDLE, kTexTcw, kTsp8x8, false), VK_NULL_HANDLE);
  for (const TextureCache* c : {&cache, &bare}) {
    EXPECT_EQ(c->decoded + c->failed + c->hits + c->overwritten + c->revalidated, 0u);
    EXPECT_TRUE(c->entries.empty());
  }
}

TEST_F(TextureCacheTest, DecodesOnceAndHitsAfterwards) {
  cache.set_vram(vram.data(), vram.size(), nullptr, 0);
  const VkDescriptorSet set = lookup(kTexTcw, kTsp8x8);
  ASSERT_NE(set, VK_NULL_HANDLE) << cache.error;
  EXPECT_EQ(cache.decoded, 1u);
  EXPECT_EQ(show_entry(kTexTcw, kTsp8x8), expected_rgb565());

  // Filter, clamp and flip bits are not part of the key: the same set comes back.
  EXPECT_EQ(lookup(kTexTcw, kTsp8x8), set);
  EXPECT_EQ(lookup(kTexTcw, kTsp8x8 | (1u << 13) | (1u << 17)), set);
  EXPECT_EQ(cache.hits, 2u);
  EXPECT_EQ(cache.decoded, 1u);
  // The wrap flag is: a second entry.
  const VkDescriptorSet wrapped = lookup(kTexTcw, kTsp8x8, true);
  EXPECT_NE(wrapped, VK_NULL_HANDLE);
  EXPECT_NE(wrapped, set);
  EXPECT_EQ(cache.decoded, 2u);
  EXPECT_EQ(cache.entries.size(), 2u);
  EXPECT_EQ(cache.failed + cache.revalidated + cache.overwritten, 0u);
}

// A stride texture takes its width from TEXT_CONTROL: 96 texels per line
// here (a U size of 128 in the TSP would shear every line by 32), and an
// entry made under one stride is not handed out under another.
TEST_F(TextureCacheTest, StrideTexturesTakeTheirWidthFromTextControl) {
  constexpr u32 kStrideAddr = 0x4000, kW = 96, kH = 8;
  for (u32 y = 0; y < kH; ++y)
    for (u32 x = 0; x < kW; ++x) put16(kStrideAddr + 2 * (y * kW + x), u16(y << 11 | x >> 1));
  const u32 tcw = (1u << 27) | (1u << 25) | (kStrideAddr >> 3);  // RGB565, stride
  const u32 tsp = 4u << 3;                                         // U size 128, V size 8
  cache.set_vram(vram.data(), vram.size(), nullptr, 0);
  cache.set_text_control(3);  // 3 x 32 texels
  ASSERT_NE(lookup(tcw, tsp), VK_NULL_HANDLE) << cache.error;
  auto it = cache.entries.find(TextureCache::texture_key(tcw, tsp, false, kW));
  ASSERT_NE(it, cache.entries.end());
  ASSERT_EQ(it->second.info.width, kW);
  const std::vector<u32> shown = show(it->second.view, kW, kH);
  ASSERT_EQ(shown.size(), size_t{kW * kH});
  for (u32 y = 0; y < kH; ++y)
    for (u32 x : {0u, 31u, 32u, 95u})
      EXPECT_EQ(shown[y * kW + x], convert_pixel(kTexRgb565, u16(y << 11 | x >> 1))) << x << "," << y;

  cache.set_text_control(4);  // 128 texels: a different texture
  ASSERT_NE(lookup(tcw, tsp), VK_NULL_HANDLE);
  EXPECT_EQ(cache.decoded, 2u);
  EXPECT_EQ(cache.entries.at(TextureCache::texture_key(tcw, tsp, false, 128)).info.width, 128u);
  // Textures without the stride bit ignore the register, and so do the
  // palette formats, whose bit 25 picks a palette bank.
  EXPECT_EQ(TextureCache::texture_key(kTexTcw, kTsp8x8, false, 128),
            TextureCache::texture_key(kTexTcw, kTsp8x8, false));
  EXPECT_EQ(TextureCache::texture_key(kPalTcw | (1u << 25), kTsp8x8, false, 128),
            TextureCache::texture_key(kPalTcw | (1u << 25), kTsp8x8, false));
}

TEST_F(TextureCacheTest, RevalidatesWhenTheSampledBytesChange) {
  cache.set_vram(vram.data(), vram.size(), nullptr, 0);
  ASSERT_NE(lookup(kTexTcw, kTsp8x8), VK_NULL_HANDLE);
  put16(kTexAddr + 2 * 9, 0xF800);  // texel (1, 1) becomes red, with no write reported
  ASSERT_NE(lookup(kTexTcw, kTsp8x8), VK_NULL_HANDLE);
  EXPECT_EQ(cache.revalidated, 1u);
  EXPECT_EQ(cache.decoded, 2u);
  EXPECT_EQ(cache.hits, 0u);
  EXPECT_EQ(cache.entries.size(), 1u);
  const std::vector<u32> shown = show_entry(kTexTcw, kTsp8x8);
  EXPECT_EQ(shown, expected_rgb565());
  ASSERT_EQ(shown.size(), 64u);
  EXPECT_EQ(shown[9], 0xFF0000FFu);
  // Unchanged bytes: a hit again.
  ASSERT_NE(lookup(kTexTcw, kTsp8x8), VK_NULL_HANDLE);
  EXPECT_EQ(cache.hits, 1u);
  EXPECT_EQ(cache.revalidated, 1u);
}

TEST_F(TextureCacheTest, EvictsOnlyTexturesThatAWrittenRangeOverlaps) {
  cache.set_vram(vram.data(), vram.size(), nullptr, 0);
  constexpr u32 a = kTexAddr, e = kTexAddr + 128;  // the texture's bytes are [a, e)
  struct Case {
    std::vector<VramRange> ranges;
    u32 evicted;
  };
  const Case cases[] = {
      {{{e, e + 0x100}}, 0},               // starts right after the end
      {{{a - 0x100, a}}, 0},               // ends right at the start
      {{{e - 1, e}}, 1},                   // the last byte
      {{{a, a + 1}}, 1},                   // the first byte
      {{{a - 8, e + 8}}, 1},               // covers it
      {{{a + 16, a + 16}}, 0},             // empty
      {{{e, a}}, 0},                       // begin above end
      {{}, 0},                             // no ranges
      {{{0, 8}, {e, e + 8}, {a - 4, a}}, 0},  // several, all beside it
      {{{0, 8}, {a + 64, a + 65}, {e, e + 8}}, 1},
      {{{a + 8, a + 9}, {a + 4, a + 5}}, 1},  // two ranges on one texture evict it once
  };
  u32 total = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    ASSERT_NE(lookup(kTexTcw, kTsp8x8), VK_NULL_HANDLE);
    ASSERT_NE(lookup(kPalTcw, kTsp8x8), VK_NULL_HANDLE);  // [0x2000, 0x2040): never touched
    const Case& c = cases[i];
    const u32 n = c.ranges.size() == 1 ? cache.invalidate_range(c.ranges[0].begin, c.ranges[0].end)
                                       : cache.invalidate_ranges(c.ranges);
    EXPECT_EQ(n, c.evicted);
    total += n;
    EXPECT_EQ(cache.overwritten, total);
    EXPECT_EQ(cache.entries.count(TextureCache::texture_key(kTexTcw, kTsp8x8, false)),
              c.evicted ? 0u : 1u);
    EXPECT_EQ(cache.entries.size(), c.evicted ? 1u : 2u);
  }
  // An evicted texture is decoded afresh at its next lookup.
  ASSERT_NE(lookup(kTexTcw, kTsp8x8), VK_NULL_HANDLE);
  EXPECT_EQ(cache.decoded, 2u + total);
  EXPECT_EQ(cache.invalidate_range(0, kVramSize), 2u);
  EXPECT_EQ(cache.overwritten, total + 2);
}

TEST_F(TextureCacheTest, BadTextureWordsFailOnceAndStayFailedUntilEvicted) {
  std::vector<u8> small(0x4000, 0);  // a short VRAM: reads past it would be caught
  cache.set_vram(small.data(), small.size(), nullptr, 0);
  struct Case {
    const char* what;
    u32 tcw, tsp;
    bool evictable;  // its byte size is not 0
  };
  const Case cases[] = {
      {"reserved format", 7u << 27, kTsp8x8, false},
      {"mipmapped, not square", (1u << 31) | (1u << 27) | (0x100 >> 3), 1u << 3, true},
      {"rows past the end", (1u << 27) | (1u << 26) | ((0x4000 - 64) >> 3), kTsp8x8, true},
      {"twiddled past the end", (1u << 27) | ((0x4000 - 8) >> 3), 7u | (7u << 3), true},
      {"VQ codebook past the end", (1u << 30) | ((0x4000 - 1024) >> 3), kTsp8x8, true},
      {"VQ indices past the end", (1u << 30) | ((0x4000 - 2048) >> 3), 2u | (2u << 3), true},
      {"8-bit palette past the end", (6u << 27) | ((0x4000 - 32) >> 3), kTsp8x8, true},
  };
  u32 failed = 0, hits = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lookup(c.tcw, c.tsp), VK_NULL_HANDLE);
    EXPECT_EQ(cache.failed, ++failed);
    EXPECT_EQ(lookup(c.tcw, c.tsp), VK_NULL_HANDLE);  // remembered: a hit, not a new failure
    EXPECT_EQ(cache.failed, failed);
    EXPECT_EQ(cache.hits, ++hits);
    TextureInfo info;
    make_texture_info(c.tcw, c.tsp, 0, info);
    ASSERT_EQ(info.byte_size() != 0, c.evictable);
    if (c.evictable) {
      EXPECT_EQ(cache.invalidate_range(info.address, info.address + 1), 1u);
      EXPECT_EQ(lookup(c.tcw, c.tsp), VK_NULL_HANDLE);  // tried again, fails again
      EXPECT_EQ(cache.failed, ++failed);
    } else {
      EXPECT_EQ(cache.invalidate_range(0, 0xFFFFFFFFu), 0u);
    }
    cache.invalidate_all();  // a flush removes every entry, size 0 or not
    EXPECT_TRUE(cache.entries.empty());
  }
  EXPECT_EQ(cache.decoded, 0u);
}

TEST_F(TextureCacheTest, PaletteChangesFlushEveryTexture) {
  std::vector<u32> regs(1024, 0);
  for (u32 i = 0; i < 64; ++i) {
    vram[kPalAddr + i] = u8(i);  // twiddled, so index m is texel m in Morton order
    regs[i] = 0xFF000000u | (i << 18) | (0x55u << 8) | (255 - i * 4);  // 0xAARRGGBB
  }
  cache.set_vram(vram.data(), vram.size(), regs.data(), 3);
  ASSERT_NE(lookup(kPalTcw, kTsp8x8), VK_NULL_HANDLE);
  ASSERT_NE(lookup(kTexTcw, kTsp8x8), VK_NULL_HANDLE);
  auto expected = [&] {
    std::vector<u32> out(64);
    for (u32 y = 0; y < 8; ++y)
      for (u32 x = 0; x < 8; ++x) {
        const u32 argb = regs[twiddle_index(x, y, 8, 8)];
        out[y * 8 + x] = 0xFF000000u | ((argb >> 16) & 0xFF) | (argb & 0xFF00) | ((argb & 0xFF) << 16);
      }
    return out;
  };
  EXPECT_EQ(show_entry(kPalTcw, kTsp8x8), expected());

  EXPECT_FALSE(cache.set_palette(regs.data(), 3));  // unchanged
  EXPECT_EQ(cache.entries.size(), 2u);
  EXPECT_FALSE(cache.set_palette(nullptr, 3));
  EXPECT_EQ(cache.entries.size(), 2u);
  regs[5] = 0xFF00FF00u;
  EXPECT_TRUE(cache.set_palette(regs.data(), 3));
  EXPECT_TRUE(cache.entries.empty());  // the RGB565 texture goes too
  EXPECT_EQ(cache.overwritten, 0u);
  ASSERT_NE(lookup(kPalTcw, kTsp8x8), VK_NULL_HANDLE);
  EXPECT_EQ(show_entry(kPalTcw, kTsp8x8), expected());
  // The same words read as another palette format are another palette.
  EXPECT_TRUE(cache.set_palette(regs.data(), 1));
  EXPECT_FALSE(cache.set_palette(regs.data(), 1));
}

TEST_F(TextureCacheTest, FallbackIsOneWhitePixelAndCountsNothing) {
  VkDescriptorSet set = VK_NULL_HANDLE, again = VK_NULL_HANDLE;
  ASSERT_TRUE(submit_once(*ctx, [&](VkCommandBuffer cmd) { set = cache.fallback(cmd); }));
  ASSERT_NE(set, VK_NULL_HANDLE) << cache.error;
  ASSERT_TRUE(submit_once(*ctx, [&](VkCommandBuffer cmd) { again = cache.fallback(cmd); }));
  EXPECT_EQ(again, set);
  EXPECT_EQ(show(cache.fallback_entry.view, 1, 1), std::vector<u32>{0xFFFFFFFFu});
  EXPECT_EQ(cache.decoded + cache.failed + cache.hits, 0u);
  cache.set_vram(vram.data(), vram.size(), nullptr, 0);  // flushes entries, not the fallback
  EXPECT_EQ(cache.fallback_entry.set, set);
}

TEST_F(TextureCacheTest, SamplersAreSharedByKey) {
  const VkSampler plain = cache.sampler_for(0, false);
  ASSERT_NE(plain, VK_NULL_HANDLE);
  EXPECT_EQ(cache.sampler_for(0x7 | (0x3F << 3) | (1u << 19), false), plain);  // bits outside the key
  EXPECT_NE(cache.sampler_for(1u << 13, false), plain);
  EXPECT_NE(cache.sampler_for(0, true), plain);
  EXPECT_EQ(cache.samplers.size(), 3u);
}

TEST_F(TextureCacheTest, ExhaustedPoolFailsNewTexturesUntilAnEvictionFreesSets) {
  cache.set_vram(vram.data(), vram.size(), nullptr, 0);
  VkDescriptorSet fb = VK_NULL_HANDLE;
  // Every texture is 8x8 RGB565 in rows, 128 bytes apart; the fallback takes one set.
  auto tcw = [](u32 i) { return (1u << 27) | (1u << 26) | ((i * 128) >> 3); };
  ASSERT_TRUE(submit_once(*ctx, [&](VkCommandBuffer cmd) {
    fb = cache.fallback(cmd);
    for (u32 i = 0; i < TextureCache::kMaxSets - 1; ++i) cache.lookup(cmd, tcw(i), kTsp8x8, false);
  }));
  ASSERT_NE(fb, VK_NULL_HANDLE);
  ASSERT_EQ(cache.decoded, TextureCache::kMaxSets - 1) << cache.error;
  const u32 next = TextureCache::kMaxSets - 1;
  EXPECT_EQ(lookup(tcw(next), kTsp8x8), VK_NULL_HANDLE);
  EXPECT_EQ(cache.failed, 1u);
  EXPECT_EQ(cache.error, "the descriptor pool is exhausted");
  EXPECT_EQ(cache.invalidate_range(0, 128), 1u);  // texture 0 returns its set
  EXPECT_EQ(lookup(tcw(next), kTsp8x8), VK_NULL_HANDLE);  // still the failed entry
  EXPECT_EQ(cache.failed, 1u);
  EXPECT_NE(lookup(tcw(next + 1), kTsp8x8), VK_NULL_HANDLE);  // a new texture gets the set
  EXPECT_EQ(cache.decoded, TextureCache::kMaxSets);
}

}  // namespace
}  // namespace vexil::render::vk
