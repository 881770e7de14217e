// Keeps the system's Vulkan driver loaded for the whole test process.
//
// Mesa's software driver makes a one-time allocation (under a pthread_once)
// the first time the loader enumerates its devices and keeps it in its own
// globals. When a test's last instance is destroyed the loader unloads the
// driver, the allocation becomes unreachable, and LeakSanitizer reports it as
// a leak from an unknown module that no suppression can name. An instance
// made once and never destroyed keeps the driver, and so that allocation,
// alive; whatever our own code leaks is still reported.
#pragma once

#include <vulkan/vulkan.h>

namespace vexil::testkit {

inline void keep_vulkan_driver_loaded() {
  static const bool kept = [] {
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return false;
    uint32_t count = 0;  // enumerating is what loads the driver and runs its one-time set-up
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    return true;  // the instance is never destroyed, on purpose
  }();
  (void)kept;
}

}  // namespace vexil::testkit
