// Leaks inside system libraries that the programs reach through SDL and the
// X server (allocations those libraries keep for the life of the process),
// and in Mesa's software Vulkan driver, which now and then keeps a few small
// allocations past the destruction of its device.
// Compiled only into sanitizer builds; LeakSanitizer calls these at start-up.
// The list of suppressions used is not printed, so that the programs' own
// standard error stays as the tests expect it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libvulkan_lvp.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
