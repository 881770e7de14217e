/*
 * Turns bindings into text and back, and moves that text to and from the per-user file. Parsing
 * starts from the defaults and lets each readable line override one value, so a damaged line costs
 * only its own setting. load_bindings reads the file and hands the result to the window;
 * save_bindings_file writes the same format back, so to_text and the parser have to change
 * together.
 */
#include "host/bindings_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "host/sdl.h"
#include "host/window.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace vexil::host {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Exact, case-sensitive match against the table's key; -1 tells the caller that the name is
// unknown.
int control_index(const std::string& key) {
  for (const ControlInfo& c : control_table)
    if (key == c.key) return c.id;
  return -1;
}

// The standard string-to-int reading: optional sign, digits, anything after
// them ignored; false without digits or beyond 32 bits.
bool read_int(const std::string& value, s32& out) {
  const char* p = value.c_str();
  // q only looks ahead for a digit, because strtoll returns 0 both for "0" and for text without
  // digits.
  const char* q = p;
  while (is_space(*q)) ++q;
  if (*q == '+' || *q == '-') ++q;
  if (*q < '0' || *q > '9') return false;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(p, &end, 10);
  // Two limits apply: 3000000000 fits long long but fails the 32-bit range, while a number too big
  // for long long sets ERANGE.
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  out = s32(v);
  return true;
}

void add_message(std::string* errors, size_t line, const std::string& tail) {
  if (!errors) return;
  *errors += "line " + std::to_string(line) + tail + "\n";
}

}  // namespace

std::string Binding::to_text() const {
  switch (kind) {
    case BindingKind::Key:
      return "key:" + name;
    case BindingKind::Button:
      return "button:" + name;
    case BindingKind::Axis:
      // The sign is part of the format: parse_binding refuses an axis without one.
      return "axis:" + name + (direction < 0 ? "-" : "+");
    case BindingKind::None:
      break;
  }
  // Unbound is written as an empty value, which parse_bindings reads back as unbound.
  return {};
}

std::string Bindings::to_text() const {
  std::string out;
  out += "# vexil-recomp input bindings. Rewritten whenever they change in the UI.\n";
  out += "# Physical inputs are SDL's own names, so this file survives an SDL upgrade.\n";
  // These settings have to precede the first section, since the parser looks for them only while
  // no page is selected.
  out += "version = 1\n";
  out += "deadzone = " + std::to_string(dead_zone) + "\n";
  out += std::string("trigger_ramp = ") + (trigger_ramp ? "1" : "0") + "\n";
  const auto page = [&](const char* name, const BindingPage& p) {
    out += "\n[";
    out += name;
    out += "]\n";
    // Unbound controls are written too; if their lines were left out, the next load would give
    // them their defaults again.
    for (int i = 0; i < kControlCount; ++i) {
      out += control_table[size_t(i)].key;
      out += " = ";
      out += p[size_t(i)].to_text();
      out += "\n";
    }
  };
  page("keyboard", keyboard);
  page("gamepad", gamepad);
  return out;
}

bool parse_binding(const std::string& text, Binding& out) {
  if (text.empty()) return false;
  // Only the first colon separates, so "key::" yields a key named ":".
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string prefix = text.substr(0, colon);
  std::string name = text.substr(colon + 1);
  if (name.empty()) return false;
  if (prefix == "key") {
    out = {BindingKind::Key, std::move(name), 1};
    return true;
  }
  if (prefix == "button") {
    out = {BindingKind::Button, std::move(name), 1};
    return true;
  }
  if (prefix == "axis") {
    // The last character gives the direction: "axis:leftx-" becomes leftx with -1. "axis:+" is
    // refused because no name remains once the sign is removed.
    const char sign = name.back();
    if (sign != '-' && sign != '+') return false;
    name.pop_back();
    if (name.empty()) return false;
    out = {BindingKind::Axis, std::move(name), sign == '-' ? -1 : 1};
    return true;
  }
  return false;
}

Bindings parse_bindings(const std::string& text, std::string* errors) {
  // Controls and settings that the text does not mention keep these values.
  Bindings b = default_bindings();
  BindingPage* page = nullptr;
  size_t line_no = 0;
  size_t pos = 0;
  // The last line needs no newline: nl then becomes the text size and pos ends one past it, which
  // stops the loop.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    ++line_no;
    // Trimming also removes the carriage return of CRLF files.
    const std::string line = trim(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      const std::string name = trim(line.substr(1, line.size() - 2));
      if (name == "keyboard") {
        page = &b.keyboard;
      } else if (name == "gamepad") {
        page = &b.gamepad;
      } else {
        // With no page selected, the lines that follow are read as general settings, so control
        // names among them are reported as unknown.
        page = nullptr;
        add_message(errors, line_no, ": unknown section [" + name + "]");
      }
      continue;
    }
    // Splitting at the first equals sign keeps later ones in the value, so "a = key:=" binds the
    // key named "=".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      add_message(errors, line_no, ": not a setting");
      continue;
    }
    const std::string key = trim(line.substr(0, eq));
    const std::string value = trim(line.substr(eq + 1));
    if (!page) {
      // Numbers out of range are clamped without a message: 120 becomes 90 and -5 becomes 0. Text
      // that is not a number keeps the earlier value.
      if (key == "deadzone") {
        s32 v = 0;
        if (!read_int(value, v))
          add_message(errors, line_no, ": deadzone is not a number: " + value);
        else
          b.dead_zone = v < 0 ? 0 : v > 90 ? 90 : v;
      } else if (key == "trigger_ramp") {
        // Only a lone "0" switches the ramp off; an empty value or "false" switches it on.
        b.trigger_ramp = !(value.size() == 1 && value[0] == '0');
      } else if (key != "version") {
        add_message(errors, line_no, ": unknown setting " + key);
      }
      continue;
    }
    const int control = control_index(key);
    if (control < 0) {
      add_message(errors, line_no, ": unknown control " + key);
      continue;
    }
    // An empty value unbinds on purpose. It is handled here because parse_binding treats empty
    // text as an error.
    if (value.empty()) {
      (*page)[size_t(control)] = Binding{};
      continue;
    }
    // A refused value leaves the slot as it was. When a control is listed twice, the last readable
    // line wins.
    Binding parsed;
    if (parse_binding(value, parsed))
      (*page)[size_t(control)] = std::move(parsed);
    else
      add_message(errors, line_no, ": cannot read binding " + value);
  }
  return b;
}

std::string default_bindings_path() {
  char* pref = sdl3::SDL_GetPrefPath("", "vexil-recomp");
  if (!pref) return {};
  // SDL's string is copied before it is freed. It ends in a path separator, so the file name can
  // be appended directly.
  const std::string folder = pref;
  sdl3::SDL_free(pref);
  const std::string path = folder + "bindings.txt";

  namespace fs = std::filesystem;
  const fs::path target = path_from_utf8(path);
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link at the new place counts as
  // existing and is not replaced by the copy.
  const fs::file_status st = fs::symlink_status(target, ec);
  if (ec || !fs::exists(st)) {
    const fs::path older = target.parent_path() / "vexil-recomp" / "bindings.txt";
    std::error_code old_ec;
    if (fs::exists(fs::symlink_status(older, old_ec))) {
      // Read whole, then replace atomically, so that an interrupted copy can
      // never leave a half-written file at the new place.
      std::string reason;
      std::string bytes;
      const u64 size = fs::file_size(older, old_ec);
      if (old_ec) {
        reason = old_ec.message();
      } else if (size > kMaxTextFileBytes) {
        reason = "the file is larger than 1 MiB";
      } else if (std::FILE* f = open_regular_file(older, "rb")) {
        bytes.resize(size_t(size));
        // An empty old file skips fread, and got equals the size of 0, so it is copied as an empty
        // file.
        const size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), f);
        const bool bad = got != bytes.size() || std::ferror(f);
        std::fclose(f);
        if (bad) reason = "read error";
      } else {
        reason = std::error_code(errno, std::generic_category()).message();
      }
      // An empty reason means success so far, so the new file is written only after a complete
      // read. A failure is printed, but the path is still returned.
      if (reason.empty()) reason = replace_file_atomic(target, bytes.data(), bytes.size());
      if (!reason.empty())
        std::fprintf(stderr, "bindings: could not migrate %s: %s\n", older.string().c_str(),
                     reason.c_str());
    }
  }
  return path;
}

Bindings read_bindings_file(const std::string& path) {
  Bindings b = default_bindings();
  if (path.empty()) return b;
  std::string text;
  const ReadTextStatus status = read_text_file(path_from_utf8(path), kMaxTextFileBytes, text);
  // Missing, not a regular file or unreadable: the defaults, silently.
  if (status == ReadTextStatus::cannot_open || status == ReadTextStatus::cannot_read) return b;
  if (status == ReadTextStatus::too_large) {
    std::fprintf(stderr, "%s: larger than 1 MiB, not a bindings file; using the default bindings\n",
                 path.c_str());
    return b;
  }
  std::string errors;
  // Messages are collected first so that the file's path can be printed once above them.
  b = parse_bindings(text, &errors);
  if (!errors.empty()) std::fprintf(stderr, "%s:\n%s", path.c_str(), errors.c_str());
  std::printf("bindings: %s\n", path.c_str());
  return b;
}

void load_bindings(Window& window, const std::string& path, bool modern_controls) {
  window.apply_bindings(read_bindings_file(path));
  window.set_controls_mode(modern_controls ? 1 : 0);
  if (modern_controls)
    std::printf("controls: modern (left stick strafe, right stick turn, LT block, RT attack)\n");
}

bool save_bindings_file(const std::string& path, const Bindings& bindings) {
  // default_bindings_path returns an empty path when there is no preference folder.
  if (path.empty()) {
    std::printf("bindings changed for this run only: no file to save them in\n");
    return false;
  }
  const std::string text = bindings.to_text();
  const std::string reason = replace_file_atomic(path_from_utf8(path), text.data(), text.size());
  if (!reason.empty()) {
    std::fprintf(stderr, "cannot write the bindings to %s\n", path.c_str());
    return false;
  }
  std::printf("bindings saved to %s\n", path.c_str());
  return true;
}

}  // namespace vexil::host
