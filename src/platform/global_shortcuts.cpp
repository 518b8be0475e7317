/*
 * Turns combination texts into one canonical form and keeps an in-memory registry of them. Parsing
 * lowers each part, sorts it into modifier or key and folds aliases, so different spellings of one
 * combination end in the same id. The registry stores and compares nothing but those id strings,
 * so press and hold_elsewhere must be given the canonical text, "ctrl+shift+k" and not
 * "Shift+Ctrl+K".
 */
#include "platform/global_shortcuts.h"

#include <algorithm>
#include <map>
#include <vector>

namespace vantorel {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for a negative char, which a
  // byte of non-ASCII text can be.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

const std::map<std::string, unsigned>& modifier_names() {
  // Looked up with lowered text, so the keys must be lower case. "cmdorctrl" and its variants give
  // Ctrl, while plain "cmd" gives Super.
  static const std::map<std::string, unsigned> m = {
      {"ctrl", kModCtrl},          {"control", kModCtrl}, {"cmdorctrl", kModCtrl}, {"commandorcontrol", kModCtrl},
      {"cmdorcontrol", kModCtrl},  {"alt", kModAlt},      {"option", kModAlt},     {"shift", kModShift},
      {"super", kModSuper},        {"meta", kModSuper},   {"cmd", kModSuper},      {"command", kModSuper},
      {"win", kModSuper},
  };
  return m;
}

// Names and characters that stand for the same key.
const std::map<std::string, std::string>& key_aliases() {
  // Looked up once per part, so each value must be a final name that is_named_key accepts, not
  // another alias.
  static const std::map<std::string, std::string> m = {
      {"\\", "backslash"}, {"/", "slash"}, {",", "comma"}, {".", "period"}, {";", "semicolon"},
      {"'", "quote"}, {"`", "backquote"}, {"-", "minus"}, {"=", "equal"}, {"[", "bracketleft"},
      {"]", "bracketright"}, {"return", "enter"}, {"esc", "escape"}, {"arrowup", "up"}, {"arrowdown", "down"},
      {"arrowleft", "left"}, {"arrowright", "right"}, {"del", "delete"}, {"apostrophe", "quote"},
      {"grave", "backquote"}, {"dot", "period"}, {"bracketleft", "bracketleft"}, {"bracketright", "bracketright"},
  };
  return m;
}

bool is_named_key(const std::string& k) {
  static const std::set<std::string> names = {
      "backslash", "slash", "comma", "period", "semicolon", "quote", "backquote", "minus", "equal", "space",
      "bracketleft", "bracketright", "enter", "tab", "escape", "backspace", "delete", "insert", "home", "end",
      "pageup", "pagedown", "up", "down", "left", "right"};
  return names.count(k) > 0;
}

// The canonical key name, or "" when the text names no key.
std::string key_name(const std::string& part) {
  // Expects lowered text: "KeyA" arrives as "keya" and leaves as "a", "Digit3" leaves as "3".
  std::string k = part;
  if (auto it = key_aliases().find(k); it != key_aliases().end()) k = it->second;
  // Physical key codes as browsers name them: "KeyA", "Digit3".
  if (k.size() == 4 && k.rfind("key", 0) == 0 && k[3] >= 'a' && k[3] <= 'z') k = k.substr(3);
  if (k.size() == 6 && k.rfind("digit", 0) == 0 && k[5] >= '0' && k[5] <= '9') k = k.substr(5);
  if (k.size() == 1 && ((k[0] >= 'a' && k[0] <= 'z') || (k[0] >= '0' && k[0] <= '9'))) return k;
  // Accepts "f1" to "f24"; "f0", "f05" and "f25" name no key. A lone "f" has already returned as a
  // letter, and at most two digits reach stoi, so it cannot throw.
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f' && std::all_of(k.begin() + 1, k.end(), ::isdigit)) {
    int n = std::stoi(k.substr(1));
    if (n >= 1 && n <= 24 && k[1] != '0') return k;
    return "";
  }
  return is_named_key(k) ? k : "";
}

}  // namespace

std::string Hotkey::id() const {
  std::string out;
  for (auto [bit, name] : {std::pair{kModCtrl, "ctrl"}, {kModAlt, "alt"}, {kModShift, "shift"}, {kModSuper, "super"}})
    if (modifiers & bit) out += std::string(name) + "+";
  return out + key;
}

// "Ctrl + Shift+K" splits into "Ctrl", "Shift" and "K", which gives modifiers 1 | 4 = 5 and key
// "k". A key with no modifier, such as "F5", is accepted too.
Result<Hotkey> parse_hotkey(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return err("empty combination");
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t plus = t.find('+', start);
    parts.push_back(trim(std::string_view(t).substr(start, plus == std::string::npos ? std::string::npos : plus - start)));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  Hotkey hk;
  for (const auto& raw : parts) {
    // "ctrl++" ends here: the plus sign is purely a separator and cannot be named as a key by its
    // character.
    if (raw.empty()) return err("empty part in `" + t + "`");
    std::string part = lower(raw);
    if (auto m = modifier_names().find(part); m != modifier_names().end()) {
      if (!hk.key.empty()) return err("modifier `" + raw + "` after the key");
      // Repeated modifiers collapse in the OR, so "ctrl+control+k" equals "ctrl+k".
      hk.modifiers |= m->second;
      continue;
    }
    std::string k = key_name(part);
    if (k.empty()) return err("unknown key `" + raw + "`");
    if (!hk.key.empty()) return err("more than one key: `" + hk.key + "` and `" + raw + "`");
    hk.key = k;
  }
  if (hk.key.empty()) return err("no key in `" + t + "`");
  return hk;
}

VoidResult MemoryShortcuts::register_hotkey(const Hotkey& hotkey) {
  std::lock_guard lk(mu_);
  std::string id = hotkey.id();
  // Checked before the insert, so a refused combination never enters registered_.
  if (taken_.count(id)) return err("the combination is grabbed by another program");
  if (!registered_.insert(id).second) return err("the combination is already registered");
  return {};
}

VoidResult MemoryShortcuts::unregister_all() {
  std::lock_guard lk(mu_);
  // Leaves taken_ alone: combinations held elsewhere stay refused afterwards.
  registered_.clear();
  return {};
}

void MemoryShortcuts::hold_elsewhere(const std::string& id) {
  std::lock_guard lk(mu_);
  taken_.insert(id);
}

std::set<std::string> MemoryShortcuts::registered() const {
  std::lock_guard lk(mu_);
  return registered_;
}

bool MemoryShortcuts::press(const std::string& id) {
  Handler h;
  {
    std::lock_guard lk(mu_);
    if (!registered_.count(id)) return false;
    // The handler is copied under the lock and called after its release, so it may itself register
    // or unregister without deadlocking on mu_.
    h = handler_;
  }
  if (h) {
    h(id, true);
    h(id, false);
  }
  return true;
}

}  // namespace vantorel
