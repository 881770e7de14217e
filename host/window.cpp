/*
 * Owns the SDL window and the Vulkan objects that put pictures on it, from display mode choice to
 * teardown. open() builds them in dependency order: window, instance, surface, device, command
 * buffers, synchronisation objects, swapchain. Each frame then runs acquire_image(), the caller's
 * recording, and present_image(), alternating between two slots through frame_slot, which selects
 * the fence, semaphores and command buffer. When the surface no longer fits, recreate_swapchain()
 * replaces the parts that depend on its size. The free functions at the top hold the size and
 * refresh arithmetic and touch no window.
 */
#include "host/window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace vexil::host {

namespace {

bool env_set(const char* name) { return platform::getenv_utf8(name).has_value(); }

}  // namespace

// --- Sizes and rates.

WindowSize window_size_for(u32 scale, double aspect) {
  // A scale of 0 counts as 1, and an aspect that is zero, negative or NaN becomes 4:3, so the
  // division below stays defined.
  const double s = scale == 0 ? 1.0 : double(scale);
  const double a = aspect > 0 ? aspect : 4.0 / 3.0;
  long h = std::lround(s * 640.0 / a);
  // The width is derived after the height is raised, so the minimum does not bend the aspect.
  // Scale 1 at 4:3 gives 480 lines, raised to 720, and so 960x720; scale 2 gives 1280x960.
  if (h < 720) h = 720;
  const long w = std::lround(double(h) * a);
  return {s32(w), s32(h)};
}

// Shrinks a size to fit the limits with one factor for both sides, and never enlarges it.
// 1920x1440 within 1728x972 has the factors 0.9 and 0.675; the smaller one gives 1296x972. Sizes
// or limits that are not positive return the input unchanged.
WindowSize fit_window_size(WindowSize size, s32 max_width, s32 max_height) {
  const auto [w, h] = size;
  if (w <= 0 || h <= 0 || max_width <= 0 || max_height <= 0) return size;
  if (w <= max_width && h <= max_height) return size;
  const double k = std::min(double(max_width) / w, double(max_height) / h);
  long nw = std::lround(w * k), nh = std::lround(h * k);
  // Rounding can take the short side of a very narrow size to 0, so each side is held between 1
  // and its limit.
  nw = std::clamp<long>(nw, 1, max_width);
  nh = std::clamp<long>(nh, 1, max_height);
  return {s32(nw), s32(nh)};
}

// Gives the number of presents for each 1/60 second, capped by the display when its rate is known.
// A rate of 120 gives 2.0 on a 144 Hz display but 1.0 on a 60 Hz one. A present_rate of 0 means
// one present per frame.
double presents_per_frame(u32 present_rate, double display_hz) {
  if (present_rate == 0) return 1.0;
  double rate = present_rate;
  if (display_hz > 0 && display_hz < rate) rate = display_hz;
  return rate / 60.0;
}

// Tells whether the display rate is a whole multiple of the given rate, within 0.01 of the
// quotient. The tolerance admits rates such as 119.88 against 60 (1.998), while 144 against 60
// (2.4) fails. The negated comparisons also turn NaN away.
bool refresh_is_multiple(double display_hz, double rate) {
  if (!(display_hz > 0) || !(rate > 0)) return false;
  const double q = display_hz / rate;
  const double n = std::floor(q + 0.5);
  // n is 0 when the display runs at less than half the rate; zero refreshes per picture is no
  // usable multiple.
  return n >= 1 && std::fabs(q - n) <= 0.01;
}

// Returns the index of the fastest mode that passes the filters, or -1 if none does. With a
// desktop given, only modes of its exact size count; with a null one, any size does. On equal
// refresh rates the earlier entry stays, as the comparison is strict.
int choose_exclusive_mode(const std::vector<ModeInfo>& modes, const ModeInfo* desktop,
                          double target, bool require_multiple, bool trace) {
  int chosen = -1;
  for (size_t i = 0; i < modes.size(); ++i) {
    const ModeInfo& m = modes[i];
    if (trace) std::fprintf(stderr, "display: mode %dx%d @ %.2f Hz\n", m.w, m.h, m.refresh);
    if (desktop && (m.w != desktop->w || m.h != desktop->h)) continue;
    if (require_multiple && !refresh_is_multiple(m.refresh, target)) continue;
    if (chosen < 0 || m.refresh > modes[size_t(chosen)].refresh) chosen = int(i);
  }
  return chosen;
}

int choose_exclusive_mode_walks(const std::vector<ModeInfo>& modes, const ModeInfo* desktop,
                                double target, bool trace) {
  int chosen = -1;
  // The first walk takes only whole multiples of the target, so for 60 it prefers 120 Hz to 144
  // Hz. Only if that finds nothing does the second walk take the fastest mode of the right size.
  // Without a target the first walk is skipped, since no mode could pass its test.
  if (target > 0) chosen = choose_exclusive_mode(modes, desktop, target, true, trace);
  if (chosen < 0) chosen = choose_exclusive_mode(modes, desktop, target, false, trace);
  return chosen;
}

// Lists what to try, in order: an entry is an index into modes, or -2 for the desktop mode. If the
// chosen mode 4 runs at another rate than the desktop, the order is 4, -2; at the same rate it is
// -2, 4. With no usable choice only -2 remains.
std::vector<int> exclusive_attempts(const std::vector<ModeInfo>& modes, int chosen,
                                    const ModeInfo* desktop) {
  std::vector<int> order;
  const bool have = chosen >= 0 && size_t(chosen) < modes.size();
  const bool same = have && desktop && modes[size_t(chosen)].refresh == desktop->refresh;
  if (have && !same) order.push_back(chosen);
  order.push_back(-2);
  if (have && same) order.push_back(chosen);
  return order;
}

// --- Construction and opening.

Window::Window() = default;

Window::~Window() { close(); }

u64 Window::default_clock_ns() { return sdl3::SDL_GetTicksNS(); }

double Window::refresh_rate() const {
  // A result of 0 stands for an unknown rate, and pacing_report() answers it with an empty text.
  if (!window) return 0;
  const sdl3::SDL_DisplayID id = sdl3::SDL_GetDisplayForWindow(window);
  if (id == 0) return 0;
  const sdl3::SDL_DisplayMode* m = sdl3::SDL_GetCurrentDisplayMode(id);
  return m ? double(m->refresh_rate) : 0.0;
}

void Window::size(s32& width_out, s32& height_out) const {
  width_out = height_out = 0;
  if (!window) return;
  int w = 0, h = 0;
  sdl3::SDL_GetWindowSize(window, &w, &h);
  width_out = w;
  height_out = h;
}

// Sets the mode before entering fullscreen, so that the window goes straight to that mode. A null
// mode fails without touching exclusive_reason, which therefore keeps the reason of an earlier
// attempt.
bool Window::set_exclusive_mode(const sdl3::SDL_DisplayMode* mode) {
  if (!mode) return false;
  if (!sdl3::SDL_SetWindowFullscreenMode(window, mode)) {
    exclusive_reason = sdl3::SDL_GetError();
    return false;
  }
  if (!sdl3::SDL_SetWindowFullscreen(window, true)) {
    // The error text is copied before the call that leaves fullscreen, as that call may replace
    // SDL's stored message.
    exclusive_reason = sdl3::SDL_GetError();
    sdl3::SDL_SetWindowFullscreen(window, false);
    return false;
  }
  return true;
}

void Window::apply_exclusive_mode() {
  const bool trace = env_set("VEXIL_TRACE_DISPLAY");
  const sdl3::SDL_DisplayID display = sdl3::SDL_GetDisplayForWindow(window);
  const sdl3::SDL_DisplayMode* desktop = display ? sdl3::SDL_GetDesktopDisplayMode(display) : nullptr;
  int count = 0;
  sdl3::SDL_DisplayMode** list =
      display ? sdl3::SDL_GetFullscreenDisplayModes(display, &count) : nullptr;
  // With no list the modes stay empty, so nothing is chosen, the only attempt is -2, and list is
  // not indexed below.
  if (!list) count = 0;
  if (trace && desktop)
    std::fprintf(stderr, "display: desktop %dx%d @ %.2f Hz\n", desktop->w, desktop->h,
                 double(desktop->refresh_rate));
  double target = picture_rate;
  // Pictures cannot be shown faster than the desktop refreshes: a picture rate of 120 on a 60 Hz
  // desktop looks for multiples of 60.
  if (target > 0 && desktop && desktop->refresh_rate > 0)
    target = std::min(target, double(desktop->refresh_rate));

  // Entries are copied one for one and in order, because an index chosen in modes is later used in
  // list.
  std::vector<ModeInfo> modes;
  for (int i = 0; i < count && list[i]; ++i)
    modes.push_back({list[i]->w, list[i]->h, double(list[i]->refresh_rate)});
  ModeInfo desk{};
  if (desktop) desk = {desktop->w, desktop->h, double(desktop->refresh_rate)};
  const int chosen = choose_exclusive_mode_walks(modes, desktop ? &desk : nullptr, target, trace);

  exclusive_reason.clear();
  bool done = false;
  for (int attempt : exclusive_attempts(modes, chosen, desktop ? &desk : nullptr)) {
    const sdl3::SDL_DisplayMode* m = attempt == -2 ? desktop : list[attempt];
    if (set_exclusive_mode(m)) {
      done = true;
      break;
    }
  }
  // When each attempt has failed, a null fullscreen mode tells SDL to use borderless fullscreen at
  // the desktop's mode, so the player still gets a full screen.
  if (!done) {
    std::fprintf(stderr, "display: exclusive fullscreen unavailable (%s); using borderless\n",
                 exclusive_reason.c_str());
    sdl3::SDL_SetWindowFullscreenMode(window, nullptr);
    sdl3::SDL_SetWindowFullscreen(window, true);
  }
  // SDL returns the mode pointers and the modes as a single allocation, so one free is enough, but
  // it must come after the last use of an entry.
  sdl3::SDL_free(list);
}

std::string pacing_report(double display_hz, double picture_rate) {
  if (!(display_hz > 0)) return {};
  // The picture rate is capped at the display rate, so a faster one gives a quotient of 1. It has
  // to be positive because it is the divisor; open() checks that before asking for the report.
  const double m = std::min(picture_rate, display_hz);
  const double q = display_hz / m;
  char line[512];
  if (refresh_is_multiple(display_hz, m)) {
    std::snprintf(line, sizeof line,
                  "display: %.2f Hz holds %.3f pictures per refresh -- a whole number, so every "
                  "picture is shown for the same time\n",
                  display_hz, q);
  } else {
    // For 60 pictures a second at 144 Hz the quotient is 2.4, so the holds are 2 and 3 refreshes,
    // and 60.0 and 120.0 Hz are named as even modes.
    std::snprintf(line, sizeof line,
                  "display: %.2f Hz holds %.3f pictures per refresh, which is not a whole number: "
                  "pictures are held for %.0f refreshes and then %.0f, so motion judders however "
                  "fast the game is running. A mode at %.1f Hz or %.1f Hz would be even, or "
                  "interpolation over the extra refreshes\n",
                  display_hz, q, std::floor(q), std::ceil(q), m, 2 * m);
  }
  return line;
}

void Window::print_pacing_report() {
  const std::string text = pacing_report(refresh_rate(), picture_rate);
  std::fputs(text.c_str(), stderr);
}

// Returns false with a message in error at the first fatal failure. What was created by then stays
// in the members, where close() finds it, so no failure path here needs its own cleanup.
bool Window::open(const std::string& title, s32 width, s32 height, bool validation,
                  render::vk::DisplayMode mode) {
  // Missing gamepad support is not fatal. Clearing the error keeps its message from being mistaken
  // for that of a later call.
  if (!sdl3::SDL_InitSubSystem(sdl3::kInitGamepad)) sdl3::SDL_ClearError();
  if (env_set("VEXIL_VIRTUAL_PAD")) attach_virtual_pad();
  add_generic_pad_mappings();
  sdl3::SDL_PumpEvents();
  if (!sdl3::SDL_Init(sdl3::kInitVideo)) {
    error = std::string("SDL_Init: ") + sdl3::SDL_GetError();
    return false;
  }
  Uint64 flags = sdl3::kWindowVulkan | sdl3::kWindowResizable;
  if (mode == render::vk::DisplayMode::borderless) flags |= sdl3::kWindowFullscreen;
  WindowSize want{width, height};
  // Only a plain window is fitted, to nine tenths of the area the desktop leaves free: 1920x1040
  // usable gives limits of 1728x936. If the bounds cannot be read, the requested size stands.
  if (mode == render::vk::DisplayMode::windowed) {
    const sdl3::SDL_DisplayID primary = sdl3::SDL_GetPrimaryDisplay();
    sdl3::SDL_Rect usable{};
    if (primary && sdl3::SDL_GetDisplayUsableBounds(primary, &usable) && usable.w >= 1 &&
        usable.h >= 1)
      want = fit_window_size(want, usable.w * 9 / 10, usable.h * 9 / 10);
  }
  window = sdl3::SDL_CreateWindow(title.c_str(), want.first, want.second, flags);
  if (!window) {
    error = std::string("SDL_CreateWindow: ") + sdl3::SDL_GetError();
    return false;
  }
  // The exclusive mode is set on an existing window, so it follows creation. SDL may apply window
  // changes later, and the sync waits for them so that the swapchain below is sized from the
  // settled window.
  if (mode == render::vk::DisplayMode::exclusive) {
    apply_exclusive_mode();
    sdl3::SDL_SyncWindow(window);
  }

  Uint32 ext_count = 0;
  // SDL names the instance extensions its surface needs, so the window must exist before the
  // instance. A null list becomes an empty span whatever the count says.
  const char* const* ext = sdl3::SDL_Vulkan_GetInstanceExtensions(window, &ext_count);
  if (!render::vk::create_instance(
          context, std::span<const char* const>(ext, ext ? ext_count : 0), validation)) {
    error = context.error;
    return false;
  }
  if (!sdl3::SDL_Vulkan_CreateSurface(window, context.instance, nullptr, &surface)) {
    surface = VK_NULL_HANDLE;
    error = std::string("SDL_Vulkan_CreateSurface: ") + sdl3::SDL_GetError();
    return false;
  }
  // The device comes after the surface because it is created with that surface in view; the query
  // below then confirms that the chosen queue family can present to it.
  if (!render::vk::create_device(context, surface)) {
    error = context.error;
    return false;
  }
  VkBool32 supported = VK_FALSE;
  if (vkGetPhysicalDeviceSurfaceSupportKHR(context.physical_device, context.queue_family, surface,
                                           &supported) != VK_SUCCESS ||
      !supported) {
    error = "the graphics queue cannot present to this surface";
    return false;
  }

  VkCommandPoolCreateInfo pool{};
  pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // This flag allows single command buffers to be reset; acquire_image() and read_presented_rgb()
  // both do so, and without it they could only reset the whole pool.
  pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool.queueFamilyIndex = context.queue_family;
  if (vkCreateCommandPool(context.device, &pool, nullptr, &command_pool) != VK_SUCCESS) {
    command_pool = VK_NULL_HANDLE;
    error = "vkCreateCommandPool failed";
    return false;
  }
  VkCommandBufferAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  alloc.commandPool = command_pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  // One buffer for each of the two frame slots, matching the fences and semaphores made below.
  alloc.commandBufferCount = 2;
  if (vkAllocateCommandBuffers(context.device, &alloc, command_buffers.data()) != VK_SUCCESS) {
    command_buffers = {};
    error = "vkAllocateCommandBuffers failed";
    return false;
  }
  for (int slot = 0; slot < 2; ++slot) {
    VkFenceCreateInfo fi{};
    fi.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    // The fences start signalled because acquire_image() waits on one before anything has been
    // submitted; an unsignalled fence would block the first frame for ever.
    fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    VkSemaphoreCreateInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkFence fence = VK_NULL_HANDLE;
    VkSemaphore a = VK_NULL_HANDLE, r = VK_NULL_HANDLE;
    const bool ok = vkCreateFence(context.device, &fi, nullptr, &fence) == VK_SUCCESS;
    // Each object is stored as soon as it exists, so that close() also destroys a half-made set.
    if (ok) fences.push_back(fence);
    const bool ok_a = vkCreateSemaphore(context.device, &si, nullptr, &a) == VK_SUCCESS;
    if (ok_a) image_available.push_back(a);
    const bool ok_r = vkCreateSemaphore(context.device, &si, nullptr, &r) == VK_SUCCESS;
    if (ok_r) render_finished.push_back(r);
    if (!ok || !ok_a || !ok_r) {
      error = "cannot create the frame synchronisation objects";
      return false;
    }
  }

  refresh_devices();
  apply_bindings(default_bindings());
  std::printf("input: ");
  for (size_t i = 0; i < device_names.size(); ++i)
    std::printf("%s%s", i == 0 ? "" : ", ", device_names[i].c_str());
  std::printf(device_names.size() == 1 ? " (no controller detected)\n" : "\n");
  if (picture_rate > 0) print_pacing_report();
  return create_swapchain();
}

// --- Swapchain.

VkPresentModeKHR Window::choose_present_mode() {
  // Mode 0 is vsync, 1 is mailbox and any other value is immediate. FIFO needs no query, since
  // Vulkan requires it wherever a surface can be presented to, which also makes it the fallback
  // below.
  if (present_mode == 0) return VK_PRESENT_MODE_FIFO_KHR;
  const VkPresentModeKHR want =
      present_mode == 1 ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
  u32 n = 0;
  std::vector<VkPresentModeKHR> modes;
  if (vkGetPhysicalDeviceSurfacePresentModesKHR(context.physical_device, surface, &n, nullptr) ==
      VK_SUCCESS) {
    modes.resize(n);
    if (vkGetPhysicalDeviceSurfacePresentModesKHR(context.physical_device, surface, &n,
                                                  modes.data()) != VK_SUCCESS)
      n = 0;
    // A failed or incomplete second query leaves the list empty, so the search fails and FIFO is
    // used.
    modes.resize(n);
  }
  if (std::find(modes.begin(), modes.end(), want) != modes.end()) return want;
  std::fprintf(stderr, "present mode not available on this surface; using vsync\n");
  return VK_PRESENT_MODE_FIFO_KHR;
}

// Expects the previous swapchain to be gone, since views and framebuffers are appended and not
// replaced. On failure the finished parts stay in the members for destroy_swapchain().
bool Window::create_swapchain() {
  if (!context.device || !surface) {
    error = "create_swapchain before the device";
    return false;
  }
  VkSurfaceCapabilitiesKHR caps{};
  if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(context.physical_device, surface, &caps) !=
      VK_SUCCESS) {
    error = "vkGetPhysicalDeviceSurfaceCapabilitiesKHR failed";
    return false;
  }
  u32 nformats = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(context.physical_device, surface, &nformats, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(nformats);
  if (nformats)
    vkGetPhysicalDeviceSurfaceFormatsKHR(context.physical_device, surface, &nformats,
                                         formats.data());
  formats.resize(nformats);
  if (formats.empty()) {
    error = "the surface lists no format";
    return false;
  }
  // Prefers 8-bit BGRA in the sRGB colour space and otherwise takes the first format the surface
  // lists.
  VkSurfaceFormatKHR chosen = formats[0];
  for (const VkSurfaceFormatKHR& f : formats)
    if (f.format == VK_FORMAT_B8G8R8A8_UNORM && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
      chosen = f;
      break;
    }
  format = u32(chosen.format);

  extent = caps.currentExtent;
  // This special width means that the surface takes its size from the swapchain. The window's size
  // in pixels is then used, within the surface's limits; negative values are raised to 0 first, as
  // they would turn huge when made unsigned.
  if (extent.width == 0xFFFFFFFFu) {
    int w = 0, h = 0;
    sdl3::SDL_GetWindowSizeInPixels(window, &w, &h);
    extent.width = std::clamp<u32>(u32(std::max(w, 0)), caps.minImageExtent.width,
                                   caps.maxImageExtent.width);
    extent.height = std::clamp<u32>(u32(std::max(h, 0)), caps.minImageExtent.height,
                                    caps.maxImageExtent.height);
  }
  if (extent.width == 0 || extent.height == 0) return true;  // minimised: no swapchain for now

  // One image above the minimum leaves the driver one to spare, so acquiring waits less. A maximum
  // of 0 means no upper limit: a minimum of 2 gives 3 images, unless the maximum is 2.
  u32 count = caps.minImageCount + 1;
  if (caps.maxImageCount != 0) count = std::min(count, caps.maxImageCount);

  VkSwapchainCreateInfoKHR sci{};
  sci.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  sci.surface = surface;
  sci.minImageCount = count;
  sci.imageFormat = chosen.format;
  sci.imageColorSpace = chosen.colorSpace;
  sci.imageExtent = extent;
  sci.imageArrayLayers = 1;
  // The transfer usage is there for read_presented_rgb(), which copies out of these images.
  sci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  sci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  sci.preTransform = caps.currentTransform;
  sci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  sci.presentMode = choose_present_mode();
  sci.clipped = VK_TRUE;
  if (vkCreateSwapchainKHR(context.device, &sci, nullptr, &swapchain) != VK_SUCCESS) {
    swapchain = VK_NULL_HANDLE;
    error = "vkCreateSwapchainKHR failed";
    return false;
  }
  u32 n = 0;
  vkGetSwapchainImagesKHR(context.device, swapchain, &n, nullptr);
  // The count requested above is only a minimum, so the list is sized by what the driver really
  // made.
  images.resize(n);
  if (n) vkGetSwapchainImagesKHR(context.device, swapchain, &n, images.data());
  images.resize(n);

  // Each frame starts the colour image afresh and hands it to presentation.
  // The presenter tests no depth, so the pass has none: a software driver
  // would clear a window-sized depth buffer every frame for nothing.
  VkSubpassDependency dep{};
  dep.srcSubpass = VK_SUBPASS_EXTERNAL;
  dep.dstSubpass = 0;
  // This is the same stage at which present_image() waits for the acquire semaphore. The pass
  // therefore changes the image's layout only after that wait, and not while the display may still
  // be reading the image.
  dep.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dep.dstStageMask = dep.srcStageMask;
  dep.srcAccessMask = 0;
  dep.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  render_pass = render::vk::create_colour_depth_pass(context.device, chosen.format,
                                                     VK_FORMAT_UNDEFINED,
                                                     VK_IMAGE_LAYOUT_UNDEFINED,
                                                     VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, dep);
  if (render_pass == VK_NULL_HANDLE) {
    error = "vkCreateRenderPass failed";
    return false;
  }

  // Views and framebuffers are added in image order, so the index from acquire_image() selects the
  // matching entry in each list.
  for (VkImage image : images) {
    VkImageViewCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vi.image = image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = chosen.format;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    if (vkCreateImageView(context.device, &vi, nullptr, &view) != VK_SUCCESS) {
      error = "vkCreateImageView failed";
      return false;
    }
    // Stored before the framebuffer is made, so that a failure there does not lose the view.
    views.push_back(view);
    VkFramebufferCreateInfo fbi{};
    fbi.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fbi.renderPass = render_pass;
    fbi.attachmentCount = 1;
    fbi.pAttachments = &view;
    fbi.width = extent.width;
    fbi.height = extent.height;
    fbi.layers = 1;
    VkFramebuffer fb = VK_NULL_HANDLE;
    if (vkCreateFramebuffer(context.device, &fbi, nullptr, &fb) != VK_SUCCESS) {
      error = "vkCreateFramebuffer failed";
      return false;
    }
    framebuffers.push_back(fb);
  }
  return true;
}

void Window::destroy_swapchain() {
  if (!context.device) return;
  // The GPU may still be using these objects, so it has to finish first. Framebuffers go before
  // the views they refer to, and views before the swapchain that owns the images; the images
  // themselves are only forgotten.
  vkDeviceWaitIdle(context.device);
  for (VkFramebuffer fb : framebuffers) vkDestroyFramebuffer(context.device, fb, nullptr);
  for (VkImageView v : views) vkDestroyImageView(context.device, v, nullptr);
  framebuffers.clear();
  views.clear();
  images.clear();
  if (render_pass) vkDestroyRenderPass(context.device, render_pass, nullptr);
  render_pass = VK_NULL_HANDLE;
  if (swapchain) vkDestroySwapchainKHR(context.device, swapchain, nullptr);
  swapchain = VK_NULL_HANDLE;
}

bool Window::recreate_swapchain() {
  destroy_swapchain();
  // True does not prove that a swapchain exists: with a minimised window there is none, and
  // acquire_image() returns false until a later rebuild makes one.
  return create_swapchain();
}

// --- Frames.

bool Window::acquire_image(u32& image_index_out, VkCommandBuffer& command_buffer_out) {
  if (!swapchain) return false;
  const u32 slot = frame_slot;
  // Waits until the GPU has finished this slot's previous frame; before that its command buffer
  // must not be reset. With two slots the CPU can record one frame while the other is still being
  // drawn.
  vkWaitForFences(context.device, 1, &fences[slot], VK_TRUE, UINT64_MAX);
  u32 index = 0;
  const VkResult r = vkAcquireNextImageKHR(context.device, swapchain, UINT64_MAX,
                                           image_available[slot], VK_NULL_HANDLE, &index);
  if (r == VK_SUBOPTIMAL_KHR) {
    // The image is ours and the semaphore will be signalled, but the caller
    // rebuilds the swapchain instead of drawing: wait the semaphore off with
    // an empty submit, or the slot's next acquire would signal it twice.
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &image_available[slot];
    si.pWaitDstStageMask = &stage;
    vkQueueSubmit(context.queue, 1, &si, VK_NULL_HANDLE);
    return false;
  }
  // An outdated swapchain calls for a rebuild and is no real error, so error is left alone here,
  // unlike in the case below.
  if (r == VK_ERROR_OUT_OF_DATE_KHR) return false;
  if (r != VK_SUCCESS) {
    error = "vkAcquireNextImageKHR failed";
    return false;
  }
  // The fence is reset only once a frame is certain to follow. Reset earlier, the returns above
  // would leave it unsignalled with no submit to signal it, and the next wait on this slot would
  // hang.
  vkResetFences(context.device, 1, &fences[slot]);
  VkCommandBuffer cb = command_buffers[slot];
  vkResetCommandBuffer(cb, 0);
  VkCommandBufferBeginInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cb, &bi);
  image_index_out = index;
  command_buffer_out = cb;
  return true;
}

// Must follow a successful acquire_image(), because it ends and submits the buffer begun there and
// relies on frame_slot not having moved in between.
bool Window::present_image(u32 index) {
  const u32 slot = frame_slot;
  VkCommandBuffer cb = command_buffers[slot];
  vkEndCommandBuffer(cb);
  // Only colour output waits for the image, so earlier stages such as vertex work may start before
  // it is available.
  const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkSubmitInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  si.waitSemaphoreCount = 1;
  si.pWaitSemaphores = &image_available[slot];
  si.pWaitDstStageMask = &wait_stage;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cb;
  si.signalSemaphoreCount = 1;
  si.pSignalSemaphores = &render_finished[slot];
  // The slot's fence is signalled when this work ends, which is what acquire_image() waits for two
  // frames later.
  const VkResult submitted = vkQueueSubmit(context.queue, 1, &si, fences[slot]);
  // Starts as an error so that a failed submit also returns false.
  VkResult presented = VK_ERROR_UNKNOWN;
  if (submitted == VK_SUCCESS) {
    VkPresentInfoKHR pi{};
    pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &render_finished[slot];
    pi.swapchainCount = 1;
    pi.pSwapchains = &swapchain;
    pi.pImageIndices = &index;
    presented = vkQueuePresentKHR(context.queue, &pi);
  } else {
    // The fence would never be signalled: put it back so that the next
    // acquire on this slot does not wait for ever.
    vkDeviceWaitIdle(context.device);
    vkDestroyFence(context.device, fences[slot], nullptr);
    VkFenceCreateInfo fi{};
    fi.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    if (vkCreateFence(context.device, &fi, nullptr, &fences[slot]) != VK_SUCCESS)
      fences[slot] = VK_NULL_HANDLE;
  }
  // Remembered for read_presented_rgb(), which reads back this image.
  image_index = index;
  frame_slot ^= 1u;
  // A suboptimal present also returns false although the picture was queued, so the caller learns
  // that the swapchain no longer fits.
  return presented == VK_SUCCESS;
}

// Copies the image last passed to present_image() into tightly packed RGB, stalling the whole
// device, so it suits single captures and not each frame. The outputs are written only after the
// copy has succeeded.
bool Window::read_presented_rgb(std::vector<u8>& rgb_out, u32& width_out, u32& height_out) {
  if (images.empty() || image_index >= images.size()) return false;
  vkDeviceWaitIdle(context.device);
  const u32 w = extent.width, h = extent.height;
  render::vk::Buffer buffer;
  // The size is widened before multiplying, so large images do not overflow 32 bits; 1920x1080
  // needs 8,294,400 bytes.
  if (!buffer.ensure(context, VkDeviceSize(w) * h * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, false) ||
      !buffer.mapped)
    return false;
  // present_image() has already switched slots, so the other one is the slot just presented; after
  // the wait above its buffer is free to be recorded again.
  VkCommandBuffer cb = command_buffers[frame_slot ^ 1u];
  vkResetCommandBuffer(cb, 0);
  VkCommandBufferBeginInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cb, &bi);
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = 0;
  b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  // The render pass left the image in the present layout. It is moved to the transfer layout for
  // the copy and back again afterwards, so that the image ends in the layout it was found in.
  b.oldLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = images[image_index];
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                       0, nullptr, 0, nullptr, 1, &b);
  // The row length and image height left at 0 mean tightly packed rows, which is why the loop
  // below can step four bytes a pixel with no padding.
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {w, h, 1};
  vkCmdCopyImageToBuffer(cb, images[image_index], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                         buffer.buffer, 1, &region);
  b.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  b.dstAccessMask = 0;
  b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  b.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0,
                       0, nullptr, 0, nullptr, 1, &b);
  vkEndCommandBuffer(cb);
  VkSubmitInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cb;
  if (vkQueueSubmit(context.queue, 1, &si, VK_NULL_HANDLE) != VK_SUCCESS) return false;
  // No fence is passed to the submit, so waiting for the queue is what ensures the pixels have
  // arrived before the CPU reads them.
  vkQueueWaitIdle(context.queue);
  width_out = w;
  height_out = h;
  const u8* src = static_cast<const u8*>(buffer.mapped);
  rgb_out.resize(size_t(w) * h * 3);
  for (size_t i = 0, n = size_t(w) * h; i < n; ++i) {
    // In the preferred BGRA format red is byte 2 and blue is byte 0, so the two are swapped; the
    // fourth byte is dropped.
    rgb_out[i * 3 + 0] = src[i * 4 + 2];
    rgb_out[i * 3 + 1] = src[i * 4 + 1];
    rgb_out[i * 3 + 2] = src[i * 4 + 0];
  }
  return true;
}

// --- Closing.

void Window::close() {
  // Without a device none of these objects can exist, so an open() that failed early skips this
  // part. Destroying the pool also frees its command buffers, so they are only cleared.
  if (context.device) {
    vkDeviceWaitIdle(context.device);
    destroy_swapchain();
    for (VkFence f : fences) vkDestroyFence(context.device, f, nullptr);
    for (VkSemaphore s : image_available) vkDestroySemaphore(context.device, s, nullptr);
    for (VkSemaphore s : render_finished) vkDestroySemaphore(context.device, s, nullptr);
    fences.clear();
    image_available.clear();
    render_finished.clear();
    if (command_pool) vkDestroyCommandPool(context.device, command_pool, nullptr);
    command_pool = VK_NULL_HANDLE;
    command_buffers = {};
  }
  // The surface goes after the swapchain built on it and before the context shuts down, as
  // destroying it needs the instance.
  if (surface && context.instance) vkDestroySurfaceKHR(context.instance, surface, nullptr);
  surface = VK_NULL_HANDLE;
  context.shutdown();
  haptics.release_all();
  // Motors are stopped while the handles are still open; after the closing loop below there would
  // be nothing left to send the stop through.
  for (sdl3::SDL_Gamepad* g : gamepads) sdl3::SDL_RumbleGamepad(g, 0, 0, 0);
  // XInput addresses a controller by slot number and not by handle, so it gets its own stop
  // command.
  if (XInputSetStateFn set = xinput_set_state(); set && xinput_slot >= 0) {
    XInputVibration v{0, 0};
    set(u32(xinput_slot), &v);
  }
  for (sdl3::SDL_Gamepad* g : gamepads) sdl3::SDL_CloseGamepad(g);
  gamepads.clear();
  device_names.clear();
  announced_ids.clear();
  // The window outlives the surface made from it. Setting it to null also keeps a second close(),
  // such as the destructor's, from quitting the SDL subsystems twice.
  if (window) {
    sdl3::SDL_DestroyWindow(window);
    window = nullptr;
    sdl3::SDL_QuitSubSystem(sdl3::kInitGamepad);
    sdl3::SDL_QuitSubSystem(sdl3::kInitVideo);
  }
}

}  // namespace vexil::host
