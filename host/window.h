// Window: the front end's single window, with its Vulkan surface and
// swapchain, the two frame slots every present alternates between, and the
// host input state (keyboard, SDL gamepads, an XInput pad) that the poll
// turns into 16 UI keys and the 17 controls of the emulated controller.
// Main thread only.
#pragma once
#include <array>
#include <string>
#include <utility>
#include <vector>

#include <vulkan/vulkan.h>

#include "host/bindings.h"
#include "host/haptics.h"
#include "host/input.h"
#include "host/sdl.h"
#include "maple/controller.h"
#include "render/vk/context.h"
#include "sh4/types.h"

namespace vexil::host {

using WindowSize = std::pair<s32, s32>;  // width, height

inline constexpr int kUiKeyCount = 16;

// The size Live::start asks for: at least 720 high, 640 x scale wide at 4:3.
WindowSize window_size_for(u32 scale, double aspect);
// Shrinks a size to fit within the maximum, keeping its proportions.
WindowSize fit_window_size(WindowSize size, s32 max_width, s32 max_height);
// Presents per guest frame for a present rate capped at the display's rate.
double presents_per_frame(u32 present_rate, double display_hz);
// Whether the display shows each picture for a whole number of refreshes.
bool refresh_is_multiple(double display_hz, double rate);

// The start-up line on how evenly pictures at picture_rate fall on the
// display's refreshes; empty when the display rate is unknown.
std::string pacing_report(double display_hz, double picture_rate);

// One full-screen mode as the exclusive-mode choice sees it.
struct ModeInfo {
  s32 w = 0;
  s32 h = 0;
  double refresh = 0;
};
// The index of the chosen mode in modes, or -1: a candidate has the
// desktop's size (any size without a desktop) and, when require_multiple,
// a refresh that is a whole multiple of target; the first candidate wins
// unless a later one has a strictly higher refresh. trace prints each mode.
int choose_exclusive_mode(const std::vector<ModeInfo>& modes, const ModeInfo* desktop,
                          double target, bool require_multiple, bool trace);
// Both walks: with require_multiple first when target > 0, else only without.
int choose_exclusive_mode_walks(const std::vector<ModeInfo>& modes, const ModeInfo* desktop,
                                double target, bool trace);
// The order the modes are tried in (indices into modes; -2 stands for the
// desktop mode): the chosen one when its refresh differs from the desktop's,
// then the desktop's, then the chosen one when its refresh equals it.
std::vector<int> exclusive_attempts(const std::vector<ModeInfo>& modes, int chosen,
                                    const ModeInfo* desktop);

class Window {
 public:
  Window();
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  bool open(const std::string& title, s32 width, s32 height, bool validation,
            render::vk::DisplayMode mode);
  void close();

  bool create_swapchain();
  void destroy_swapchain();
  bool recreate_swapchain();
  bool acquire_image(u32& image_index_out, VkCommandBuffer& command_buffer_out);
  bool present_image(u32 image_index);
  bool read_presented_rgb(std::vector<u8>& rgb_out, u32& width_out, u32& height_out);
  double refresh_rate() const;
  void size(s32& width_out, s32& height_out) const;
  VkPresentModeKHR choose_present_mode();

  // Input (host/input.cpp).
  bool poll_input();
  bool ui_key_held(int n) const { return n >= 0 && n < kUiKeyCount && ui_held[size_t(n)]; }
  bool ui_key_pressed(int n) const { return n >= 0 && n < kUiKeyCount && ui_pressed[size_t(n)]; }
  bool control_held(int n) const { return n >= 0 && n < kControlCount && controls_held[size_t(n)]; }
  float control_value(int n) const {
    return n >= 0 && n < kControlCount ? controls_value[size_t(n)] : 0.0f;
  }
  void apply_bindings(const Bindings& b);
  void set_controls_mode(u32 mode);
  void start_capture();
  void stop_capture();
  bool take_captured(Binding& binding_out, bool& cancelled_out);
  void refresh_devices();

  // Rumble and haptics (host/rumble.cpp).
  void rumble(float intensity, u32 duration_ms, u8 frequency, bool continuous);
  void configure_haptics(const HapticsSettings& settings);

  // Exclusive full screen: applies the mode (null gives false and keeps the
  // previous reason); a failure keeps SDL's text in exclusive_reason.
  bool set_exclusive_mode(const sdl3::SDL_DisplayMode* mode);

  // --- State, in the order the rest of the front end knows it.
  sdl3::SDL_Window* window = nullptr;
  render::vk::Context context;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  u32 format = VK_FORMAT_UNDEFINED;
  VkExtent2D extent{0, 0};
  std::vector<VkImage> images;
  std::vector<VkImageView> views;
  std::vector<VkFramebuffer> framebuffers;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  VkCommandPool command_pool = VK_NULL_HANDLE;
  std::array<VkCommandBuffer, 2> command_buffers{};
  std::vector<VkFence> fences;
  std::vector<VkSemaphore> image_available;
  std::vector<VkSemaphore> render_finished;
  u32 frame_slot = 0;
  u32 image_index = 0;
  std::array<bool, kUiKeyCount> ui_held{};
  std::array<bool, kUiKeyCount> ui_pressed{};
  // Scancodes that went down since the last poll: a tap released before the
  // poll reads the keyboard still counts as held for that one poll.
  std::vector<int> keys_went_down;
  bool keep_open = true;
  std::string error;
  Bindings bindings;
  u32 controls_mode = 0;
  std::array<ResolvedBinding, kControlCount> keyboard_resolved{};
  std::array<ResolvedBinding, kControlCount> gamepad_resolved{};
  std::vector<ResolvedExtra> extras_resolved;
  std::array<bool, kControlCount> controls_held{};
  std::array<bool, kControlCount> controls_pressed{};
  std::array<float, kControlCount> controls_value{};
  std::array<float, kControlCount> ramp_level{};
  u64 last_poll_ns = 0;
  std::vector<sdl3::SDL_Gamepad*> gamepads;
  std::vector<std::string> device_names;
  std::vector<sdl3::SDL_JoystickID> announced_ids;
  Haptics haptics;
  s32 xinput_slot = -1;
  bool capturing = false;
  bool capture_ready = false;
  bool capture_cancelled = false;
  bool escape_quits = true;
  u32 present_mode = 0;
  double picture_rate = 0;
  Binding captured;

  // The poll's clock in nanoseconds (SDL's tick time); tests step it by hand.
  u64 (*clock_ns)() = &default_clock_ns;
  static u64 default_clock_ns();
  std::string exclusive_reason;

 private:
  void print_pacing_report();
  void apply_exclusive_mode();
};

// The buttons, triggers and first stick of the controller condition from the
// window's controls; the second stick is left as it was.
void controller_condition_from(const Window& window, maple::ControllerCondition& c);

}  // namespace vexil::host
