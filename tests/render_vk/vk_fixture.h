// A headless Vulkan context shared by the tests of one program: made once
// (instance without window extensions, device chosen with no surface), and
// each test skips with the reason when the machine has no usable driver.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "render/vk/context.h"

namespace vexil::render::vk::testing {

struct SharedContext {
  std::unique_ptr<Context> context;
  std::string failure;  // why there is no context, when there is none
};

// Kept alive until the process ends, never destroyed: destroying the last
// instance unloads the software driver, whose own still-referenced globals
// would then show up as leaks from an unknown module. Whatever the renderer
// itself leaks is still reported.
inline SharedContext& shared_context() {
  static SharedContext& shared = *new SharedContext([] {
    SharedContext s;
    s.context = std::make_unique<Context>();
    if (!create_instance(*s.context, {}, false) || !create_device(*s.context, VK_NULL_HANDLE)) {
      s.failure = "no Vulkan device: " + s.context->error;
      s.context.reset();
    }
    return s;
  }());
  return shared;
}

// Base of every test that draws: skips, with the reason, without a device.
class VkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SharedContext& s = shared_context();
    if (!s.context) GTEST_SKIP() << s.failure;
    ctx_ = s.context.get();
  }
  Context& ctx() { return *ctx_; }

 private:
  Context* ctx_ = nullptr;
};

}  // namespace vexil::render::vk::testing
