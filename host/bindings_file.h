// The bindings file "bindings.txt" in the per-user folder: reading (every
// bad line reported with its number and otherwise ignored), writing, the
// default location with its one-time copy from the older nested folder, and
// the load and save steps that the live front end runs.
#pragma once
#include <string>

#include "host/bindings.h"

namespace vexil::host {

class Window;

// Reads the whole text of a bindings file, starting from the defaults. Each
// bad line appends "line N: ...\n" to *errors when given.
Bindings parse_bindings(const std::string& text, std::string* errors = nullptr);
// One value text ("key:Z", "button:a", "axis:leftx-"); false when it is none.
bool parse_binding(const std::string& text, Binding& out);

// The per-user bindings file as UTF-8, or empty when SDL has no preference
// folder. Copies the file from the older "vexil-recomp/vexil-recomp" folder
// when the new one has none.
std::string default_bindings_path();

// Loading at window start: the defaults, overlaid by the file at path when it
// can be read (its problems go to standard error, then "bindings: PATH" to
// standard output). Never fails.
Bindings read_bindings_file(const std::string& path);
// read_bindings_file, applied to the window with the controls mode chosen by
// modern_controls (and its announcement line).
void load_bindings(Window& window, const std::string& path, bool modern_controls);

// Saving after the bindings screen changed something: replaces the file
// atomically, so that a failed save leaves the old file whole. Prints the
// outcome; true when the file now holds the bindings.
bool save_bindings_file(const std::string& path, const Bindings& bindings);

}  // namespace vexil::host
