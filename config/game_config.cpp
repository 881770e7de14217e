/*
 * Turns a title's TOML text into a GameConfig, stopping at the first problem with a one-line
 * message. load_game_config reads the file and passes its text to parse_game_config, which bounds
 * the nesting depth, runs the parser, resets the configuration and hands the parsed table to
 * read_game_table. That runs a Walk, which checks the keys in a fixed order and stores values as
 * it goes, so a failure leaves the earlier ones in the configuration. Optional keys that are
 * absent leave the defaults of GameConfig in place.
 */
#include "config/game_config.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/game_table.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "sh4/fpmode.h"

namespace vexil {

namespace {

// Null when the table or the key is missing, and also when the first name belongs to something
// that is not a table, so callers need only one test.
const toml::node* find(const toml::table& root, const char* table, const char* key) {
  return root[table][key].node();
}

// An integer, a finite whole float inside the 64-bit range, or a boolean.
std::optional<s64> as_int64(const toml::node& n) {
  if (auto* i = n.as_integer()) return i->get();
  if (auto* b = n.as_boolean()) return b->get() ? 1 : 0;
  if (auto* f = n.as_floating_point()) {
    double v = f->get();
    // The range test comes first: converting a double outside the int64
    // range is undefined.
    if (std::isfinite(v) && v == std::floor(v) && v >= -9223372036854775808.0 &&
        v < 9223372036854775808.0)
      return static_cast<s64>(v);
  }
  // Strings, arrays and floats such as 3.5 or 1e30 end here, while 3.0 has already given 3.
  return std::nullopt;
}

// Goes through as_int64, so true counts as 1 and 16.0 as 16. Negative and larger values are
// refused, not wrapped.
std::optional<u32> as_u32(const toml::node& n) {
  auto v = as_int64(n);
  if (!v || *v < 0 || *v > 0xFFFFFFFFll) return std::nullopt;
  return static_cast<u32>(*v);
}

// The lenient reading of a switch: any integer but 0 is true, and a value of another type, such as
// a string or a float, gives the fallback without an error.
bool flag(const toml::node* n, bool fallback) {
  if (!n) return fallback;
  if (auto* b = n->as_boolean()) return b->get();
  if (auto* i = n->as_integer()) return i->get() != 0;
  return fallback;
}

// A relative path is taken from folder; an absolute one replaces it, as the path operator /
// defines.
std::filesystem::path join(const std::filesystem::path& folder, const std::string& utf8) {
  return folder / path_from_utf8(utf8);
}

// A C-notation unsigned number spanning the whole text: decimal, 0x
// hexadecimal or leading-0 octal; values beyond 32 bits give 0xFFFFFFFF.
std::optional<u32> parse_address_key(const std::string& s) {
  // Asking for a digit first refuses empty text, signs and leading spaces. "010" gives 8, while
  // "08" is refused further down because 8 is not an octal digit.
  if (s.empty() || s[0] < '0' || s[0] > '9') return std::nullopt;
  unsigned base = 10;
  size_t i = 0;
  if (s[0] == '0' && s.size() > 1 && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    i = 2;
    if (i == s.size()) return std::nullopt;
  } else if (s[0] == '0') {
    base = 8;
  }
  u64 value = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    if (d >= base) return std::nullopt;
    value = value * base + d;
    // Holding the value at 2^32 keeps the next multiplication inside 64 bits. The scan goes on so
    // that a bad character later in the text still refuses the key.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // saturate, keep scanning
  }
  return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(value);
}

// Reads one parsed table into one configuration. It holds references, so the table, the
// configuration and the error string must outlive it. A step that fails sets the message through
// fail() and returns false, which its callers pass straight up.
class Walk {
 public:
  Walk(const toml::table& root, GameConfig& config, std::string& error)
      : root_(root), c_(config), error_(error) {}

  bool run();

 private:
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // A string key; absent leaves out untouched (or fails when required).
  bool string(const char* table, const char* key, bool required, std::string& out,
              bool* present = nullptr) {
    const toml::node* n = find(root_, table, key);
    if (present) *present = n != nullptr;
    std::string name = std::string(table) + "." + key;
    if (!n) return required ? fail(name + " is required") : true;
    auto* s = n->as_string();
    if (!s) return fail(name + " must be a string");
    out = s->get();
    return true;
  }

  bool u32_value(const toml::node* n, const std::string& name, bool required, u32& out) {
    if (!n) return required ? fail(name + " is required") : true;
    auto v = as_u32(*n);
    if (!v) return fail(name + " must be an unsigned 32-bit integer");
    out = *v;
    return true;
  }

  bool u32_key(const char* table, const char* key, bool required, u32& out) {
    return u32_value(find(root_, table, key), std::string(table) + "." + key, required, out);
  }

  // Appends to out without clearing it, which relocations() relies on to keep a single entry ahead
  // of the list. Elements before a bad one stay in out.
  bool u32_array(const toml::node* n, const std::string& name, std::vector<u32>& out) {
    if (!n) return true;
    auto* a = n->as_array();
    if (!a) return fail(name + " must be an array of addresses");
    for (const toml::node& e : *a) {
      auto v = as_u32(e);
      if (!v) return fail(name + " entries must be unsigned 32-bit integers");
      out.push_back(*v);
    }
    return true;
  }

  bool relocations();
  bool address_table(const char* name, std::map<u32, std::string>& out);

  const toml::table& root_;
  GameConfig& c_;
  std::string& error_;
};

bool Walk::run() {
  std::string text;
  if (!string("game", "id", true, c_.id)) return false;
  if (!string("game", "title", true, c_.title)) return false;
  if (!string("game", "region", false, c_.region)) return false;
  if (!string("game", "product", false, c_.product)) return false;
  if (!string("disc", "sha1_1st_read", false, c_.sha1_1st_read)) return false;
  if (!string("disc", "chd_sha1", false, c_.chd_sha1)) return false;
  text.clear();
  if (!string("disc", "image", false, text)) return false;
  // An empty string counts as absent, since joining it would name the folder itself.
  if (!text.empty()) c_.disc_image = join(c_.folder, text);
  if (!u32_key("disc", "boot_lba", false, c_.boot_lba)) return false;
  if (!u32_key("disc", "boot_size", false, c_.boot_size)) return false;
  // Zero means not set, so an explicit 0 is the same as a missing key, and one non-zero value
  // alone is refused.
  if ((c_.boot_lba == 0) != (c_.boot_size == 0))
    return fail("disc.boot_lba and disc.boot_size must be set together");
  // The id names the title's save folder, so it must be a plain, non-empty
  // file name.
  bool id_ok = !c_.id.empty();
  for (unsigned char ch : c_.id)
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
          ch == '_' || ch == '-'))
      id_ok = false;
  if (!id_ok) return fail("game.id must be [A-Za-z0-9_-]+");

  std::string binary;
  if (!string("binary", "path", true, binary)) return false;
  if (!u32_key("binary", "load_address", true, c_.load_address)) return false;
  // Presence is recorded apart from the value, because a link_address of 0 could be either an
  // absent key or an explicit 0.
  const bool has_link = find(root_, "binary", "link_address") != nullptr;
  if (!u32_key("binary", "link_address", false, c_.link_address)) return false;
  if (!u32_key("binary", "entry", true, c_.entry)) return false;
  c_.binary_path = join(c_.folder, binary);
  if (!has_link) c_.link_address = c_.load_address;
  // The mask drops the top three address bits, which select the segment on the SH-4. 0x8C010000
  // and 0xAC010000 differ only there and pass; 0x8C010000 and 0x8C020000 fail.
  if (((c_.load_address ^ c_.link_address) & 0x1FFFFFFF) != 0)
    return fail("binary.load_address and binary.link_address must alias the same RAM");
  // SH-4 instructions are two bytes long and aligned. link_address needs no test of its own, as
  // the check above has made its lowest bit equal to that of load_address.
  if ((c_.load_address & 1) || (c_.entry & 1)) return fail("binary addresses must be even");

  if (!relocations()) return false;
  if (!u32_array(find(root_, "functions", "extra"), "functions.extra", c_.extra_functions))
    return false;
  if (!u32_array(find(root_, "functions", "exclude"), "functions.exclude",
                 c_.excluded_functions))
    return false;
  if (const toml::node* n = find(root_, "functions", "entry_polls")) {
    auto* b = n->as_boolean();
    if (!b) return fail("functions.entry_polls must be true or false");
    c_.entry_polls = b->get();
  }

  if (root_.contains("widescreen")) {
    c_.x_scale_address = 0;
    // A value that is no whole number leaves 0 here instead of failing, and one beyond 32 bits
    // keeps its low 32 bits.
    if (const toml::node* n = find(root_, "widescreen", "x_scale_address"))
      if (auto v = as_int64(*n)) c_.x_scale_address = static_cast<u32>(static_cast<u64>(*v));
    c_.x_scale_base = 0.0;
    if (const toml::node* n = find(root_, "widescreen", "x_scale_base")) {
      if (auto* f = n->as_floating_point()) {
        c_.x_scale_base = f->get();
      } else if (auto* i = n->as_integer()) {
        // Up to 2^53 in magnitude every integer has an exact double; a larger one leaves the base
        // at 0.0.
        constexpr s64 kLimit = s64{1} << 53;
        if (i->get() >= -kLimit && i->get() <= kLimit) c_.x_scale_base = static_cast<double>(i->get());
      }
    }
  }

  if (root_.contains("camera")) {
    if (!u32_key("camera", "fov_address", false, c_.fov_address)) return false;
    if (c_.fov_address & 3) return fail("camera.fov_address must be 4-byte aligned");
  }
  // An absent key keeps the default of 90 degrees. Both ends of the range are excluded, so 0 and
  // 180 fail.
  if (const toml::node* n = find(root_, "camera", "fov_base_degrees")) {
    std::optional<double> v;
    if (auto* f = n->as_floating_point())
      v = f->get();
    else if (auto* i = n->as_integer())
      v = static_cast<double>(i->get());
    else if (auto* b = n->as_boolean())
      v = b->get() ? 1.0 : 0.0;
    // Written so that NaN fails too.
    if (!v || !(*v > 0.0 && *v < 180.0))
      return fail("camera.fov_base_degrees must be an angle between 0 and 180 degrees");
    c_.fov_base_degrees = *v;
  }

  // text may still hold the disc image's path, and string() does not touch it when the key is
  // absent. Without this the image would be taken for the symbols file.
  text.clear();
  if (!string("functions", "symbols", false, text)) return false;
  if (!text.empty()) c_.symbols = join(c_.folder, text);
  c_.pointers = flag(find(root_, "functions", "pointers"), true);
  c_.sweep = flag(find(root_, "functions", "sweep"), true);

  if (!address_table("hle", c_.hle)) return false;
  return address_table("hooks", c_.hooks);
}

bool Walk::relocations() {
  const toml::node* n = root_.get("relocations");
  // A missing key, or one that is not an array, means no relocations and is not an error. Inside
  // an array the entries are checked strictly.
  if (!n || !n->is_array()) return true;
  for (const toml::node& e : *n->as_array()) {
    const toml::table* t = e.as_table();
    if (!t) return fail("relocations entries must be tables");
    Relocation r;
    if (!u32_value(t->get("source"), "relocations.source", true, r.source)) return false;
    if (!u32_value(t->get("size"), "relocations.size", true, r.size)) return false;
    if (!u32_value(t->get("dest"), "relocations.dest", true, r.dest)) return false;
    if (const toml::node* entry = t->get("entry")) {
      u32 v = 0;
      if (!u32_value(entry, "relocations.entry", true, v)) return false;
      // Pushed before the list is read, so the single entry comes first: entry with two further
      // entries gives three addresses.
      r.entries.push_back(v);
    }
    if (!u32_array(t->get("entries"), "relocations.entries", r.entries)) return false;
    r.no_fold = flag(t->get("no_fold"), false);
    r.overlay = flag(t->get("overlay"), false);
    c_.relocations.push_back(std::move(r));
  }
  return true;
}

bool Walk::address_table(const char* name, std::map<u32, std::string>& out) {
  const toml::node* n = root_.get(name);
  if (!n) return true;
  const toml::table* t = n->as_table();
  if (!t) return fail(std::string(name) + " must be a table of \"0xADDRESS\" = \"name\"");
  // Ascending byte order of the keys decides which of two spellings of one
  // address wins.
  std::vector<std::pair<std::string, const toml::node*>> pairs;
  for (auto&& [key, value] : *t) pairs.emplace_back(std::string(key.str()), &value);
  std::sort(pairs.begin(), pairs.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, value] : pairs) {
    auto address = parse_address_key(key);
    auto* s = value->as_string();
    if (!address || !s)
      return fail(std::string(name) + ": key " + key +
                  " must be an address and the value a name");
    // Assignment lets the later key win. "0x10" and "16" both mean address 16, and "16" sorts
    // after "0x10", so its name stays.
    out[*address] = s->get();
  }
  return true;
}

// The parser recurses once per part of a dotted key or table name and once
// per nested value, so deep enough input overflows the stack before it can
// report anything. This scan bounds the depth of every key first: the parts
// of the current table header, of the keys whose inline tables and arrays
// are open, and of the key itself. Strings and comments are skipped; input
// that is not TOML is left to the parser.
constexpr int kMaxKeyDepth = 64;

// Returns a message for the first place that is nested too deeply, or nothing. After the header
// [a.b] the depth is 2. In c.d = {e = 1} the first = gives 2 + 2 = 4, the brace opens 3 levels
// (two key parts and the table itself), and e gives 2 + 3 + 1 = 6. The closing brace takes the 3
// off again. A depth of exactly 64 passes.
std::optional<std::string> key_depth_error(std::string_view text) {
  int line = 1;
  int header_depth = 0;  // parts of the last [table] header
  int open_depth = 0;    // inline tables and arrays open, with their keys' parts
  std::vector<int> opened;
  int dots = 0;          // dots of the key being read
  int key_parts = 0;     // parts of the key whose value is being read
  bool in_header = false;
  bool line_has_key = false;
  const auto too_deep = [&line] {
    return "TOML parse error: keys and tables nested more than " + std::to_string(kMaxKeyDepth) +
           " deep at line " + std::to_string(line);
  };
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char ch = text[i];
    // Quoted text is stepped over whole, so the key "a.b" counts as one part and brackets inside
    // it count for nothing. Three quotes in a row open a multi-line string, while two followed by
    // something else are an empty one.
    if (ch == '"' || ch == '\'') {
      const bool multi = i + 2 < n && text[i + 1] == ch && text[i + 2] == ch;
      const size_t quote = multi ? 3 : 1;
      i += quote;
      for (; i < n; ++i) {
        if (text[i] == '\n') ++line;
        // Only double-quoted strings have escapes. Skipping the character after the backslash
        // keeps an escaped quote from closing the string, and a newline skipped this way has to be
        // counted here.
        if (ch == '"' && text[i] == '\\') {
          if (i + 1 < n && text[i + 1] == '\n') ++line;
          ++i;
          continue;
        }
        if (text[i] == ch && (!multi || (i + 2 < n && text[i + 1] == ch && text[i + 2] == ch))) {
          // Leaves i on the last closing quote; the outer loop's increment then moves past it.
          i += quote - 1;
          break;
        }
        if (!multi && text[i] == '\n') break;
      }
      continue;
    }
    switch (ch) {
      // Stops just before the newline, so that the next case still counts the line and clears the
      // key's state.
      case '#':
        while (i + 1 < n && text[i + 1] != '\n') ++i;
        break;
      case '\n':
        ++line;
        // Inside an open array or inline table a newline does not end the value, so line_has_key
        // stays set until the brackets are closed.
        if (opened.empty()) {
          line_has_key = false;
          key_parts = 0;
        }
        dots = 0;
        break;
      // Dots in numbers such as 3.14 are counted too, but a comma, a closing bracket or a newline
      // clears them before the next key's = is reached.
      case '.': ++dots; break;
      case ',': dots = key_parts = 0; break;
      case '=':
        key_parts = dots + 1;
        dots = 0;
        line_has_key = true;
        if (header_depth + open_depth + key_parts > kMaxKeyDepth) return too_deep();
        break;
      case '[':
      case '{':
        // With no key on the line and nothing open, a bracket starts a table header; otherwise it
        // opens an array. Both brackets of [[name]] come through here.
        if (ch == '[' && opened.empty() && !line_has_key) {
          in_header = true;
          dots = 0;
          break;
        }
        // The key's parts plus one for the array or table itself. The sum is kept on the stack so
        // that the matching close subtracts exactly what was added.
        opened.push_back(key_parts + 1);
        open_depth += key_parts + 1;
        if (header_depth + open_depth > kMaxKeyDepth) return too_deep();
        dots = key_parts = 0;
        break;
      case ']':
      case '}':
        if (in_header && opened.empty()) {
          in_header = false;
          header_depth = dots + 1;
          if (header_depth > kMaxKeyDepth) return too_deep();
          if (i + 1 < n && text[i + 1] == ']') ++i;
          dots = 0;
          break;
        }
        // A closing bracket with nothing open is passed over, as the parser will report it.
        if (!opened.empty()) {
          open_depth -= opened.back();
          opened.pop_back();
        }
        dots = key_parts = 0;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

}  // namespace

// Expects a fresh configuration, because lists are appended to and absent keys change nothing. The
// folder is set first, as the walk joins path values to it.
bool read_game_table(const toml::table& table, const std::filesystem::path& folder,
                     GameConfig& config, std::string& error) {
  config.folder = folder;
  return Walk(table, config, error).run();
}

bool parse_game_config(const std::string& text, const std::filesystem::path& folder,
                       GameConfig& config, std::string& error) {
  // Number parsing must not depend on the guest's rounding or flush mode.
  sh4::ScopedDefaultFpEnv fp;
  if (auto deep = key_depth_error(text)) {
    error = *deep;
    return false;
  }
  toml::table table;
  try {
    table = toml::parse(text, std::string_view{});
  } catch (const toml::parse_error& e) {
    error = "TOML parse error: " + std::string(e.description()) + " at line " +
            std::to_string(e.source().begin.line);
    return false;
  }
  // Reset only once the parser has succeeded, so a syntax error leaves the caller's configuration
  // as it was. An error found by the walk does not.
  config = GameConfig{};
  return read_game_table(table, folder, config, error);
}

bool load_game_config(const std::filesystem::path& path, GameConfig& config, std::string& error) {
  const std::string name = path_to_utf8(path);
  std::string text;
  switch (read_text_file(path, kMaxTextFileBytes, text)) {
    case ReadTextStatus::ok: break;
    case ReadTextStatus::cannot_open: error = "cannot open " + name; return false;
    case ReadTextStatus::cannot_read: error = "cannot read " + name; return false;
    case ReadTextStatus::too_large:
      error = name + ": larger than 1 MiB, not a title configuration";
      return false;
  }
  std::string message;
  // The inner message goes into a string of its own so that the path can be put in front of it.
  // Relative paths in the file start from the file's own folder.
  if (!parse_game_config(text, path.parent_path(), config, message)) {
    error = name + ": " + message;
    return false;
  }
  return true;
}

u8 region_code(const std::string& region) {
  if (region == "Japan") return 0;
  if (region == "Europe") return 2;
  return 1;
}

}  // namespace vexil
