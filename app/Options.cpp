/*
 * Reads the command line and the settings file into one Options through a single table, kSpecs,
 * whose entries give each option's name, value kind, whether a file may set it, a validating
 * setter and a getter. ParseOptions walks the arguments and ParseConfigText walks the file's lines
 * through ParseConfigLine; both call the same setters, so a value is checked the same way wherever
 * it comes from. The first error ends parsing, and options set before it stay set. CheckOptions
 * then checks combinations of options, and PrintConfig reads the values back through the getters
 * in table order.
 */
#include "app/Options.h"

#include <algorithm>

#include "events/MqttUrl.h"

namespace {

// LAYOUT[:VARIANT] as the system's keyboard settings write them: letters, digits, '_' and
// '-', a comma between the layouts of a list ("us,de").
bool ValidKeymap(const std::string& text) {
  // Only the first colon splits: "de:nodeadkeys" gives layout "de" and variant "nodeadkeys", while
  // in "a:b:c" the variant "b:c" holds a colon and fails the character check.
  const size_t colon = text.find(':');
  const std::string layout = text.substr(0, colon);
  const std::string variant = colon == std::string::npos ? "" : text.substr(colon + 1);
  auto allowed = [](const std::string& part) {
    for (char c : part) {
      // The comma is accepted in the variant as well as in the layout, since the same check runs
      // on both parts.
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-' || c == ',';
      if (!ok) return false;
    }
    return true;
  };
  // An empty layout (an empty text, or ":x") or a colon with nothing after it ("de:") is refused
  // before any character is checked.
  if (layout.empty() || (colon != std::string::npos && variant.empty())) return false;
  return allowed(layout) && allowed(variant);
}

// A whole number within [low, high], nothing else.
std::optional<int> BoundedNumber(const std::string& text, int low, int high) {
  // At most four digits, so the value stays below 10000 and cannot overflow int; signs, blanks and
  // empty text are refused, while leading zeros pass ("0050" gives 50).
  if (text.empty() || text.size() > 4) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

// A key's name as the kernel's input headers spell it (KEY_F24, BTN_TRIGGER), or its number.
bool ValidKeyName(const std::string& name) {
  // An empty name passes this loop, but neither parser reaches a setter with an empty value for a
  // Value option; a text of digits alone passes, which is the key-number form.
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// These bounds must match the ranges named in the error texts of --key-delay and --timeout.
constexpr int kMaxKeyDelayMs = 1000;
constexpr int kMaxTimeoutS = 3600;

using Error = std::optional<std::string>;

// Stores the value as given and never fails; used by the options whose text is not checked here.
Error SetString(std::string& field, const std::string& value) {
  field = value;
  return std::nullopt;
}

struct KeyModeName {
  std::string_view name;
  KeyMode mode;
};
// One table serves both ways: the --keys setter looks a name up in it, and KeyModeText looks a
// mode up in it for printing.
constexpr KeyModeName kKeyModes[] = {{"xtest", KeyMode::XTest}, {"uinput", KeyMode::Uinput}, {"none", KeyMode::None}};

// A mode missing from kKeyModes reads back as an empty text, which PrintConfig treats as not set.
std::string KeyModeText(KeyMode mode) {
  for (const KeyModeName& k : kKeyModes)
    if (k.mode == mode) return std::string(k.name);
  return {};
}

// Whether a value follows an option: never (a flag), always, or where one is given: an
// optional value is the next argument unless it begins with "--" or there is none, and in
// the settings file "true" stands for the option without its value.
enum class Takes { Flag, Value, OptionalValue };

// One option: its long name, whether a value follows it, whether it may stand in the
// settings file, how its value is taken, and how it reads back for --print-config (empty:
// not set). A flag's setter, and an optional value's when none is given, get an empty value.
struct Spec {
  std::string_view name;
  Takes takes;
  bool setting;
  Error (*set)(Options& o, const std::string& value);
  std::string (*get)(const Options& o);
};

// An unset flag reads back as empty and is left out of PrintConfig; a set one reads back as
// "true", which ParseConfigLine accepts again.
std::string Flag(bool on) { return on ? "true" : ""; }

// One setter per bool member through a pointer to member; it can only turn a flag on, so "false"
// in a file or a missing flag leaves the default.
template <bool Options::*field>
Error SetFlag(Options& o, const std::string&) {
  o.*field = true;
  return std::nullopt;
}

// The order of this table is the order of PrintConfig's lines; entries with setting false are
// refused in the file and, like those without a getter, are never printed.
const Spec kSpecs[] = {
    {"port", Takes::Value, true, [](Options& o, const std::string& v) { return SetString(o.port, v); },
     [](const Options& o) { return o.port; }},
    {"list-ports", Takes::Flag, false, SetFlag<&Options::listPorts>, nullptr},
    {"simulate", Takes::Flag, true, SetFlag<&Options::simulate>, [](const Options& o) { return Flag(o.simulate); }},
    {"headless", Takes::Flag, true, SetFlag<&Options::headless>, [](const Options& o) { return Flag(o.headless); }},
    {"app-dir", Takes::Value, true, [](Options& o, const std::string& v) { return SetString(o.appDir, v); },
     [](const Options& o) { return o.appDir; }},
    {"power", Takes::Value, true,
     [](Options& o, const std::string& v) -> Error {
       // The result is stored before it is checked, so a value that does not parse also replaces a
       // power mode set earlier, and parsing then stops with the error.
       o.power = device::ParsePowerMode(v);
       if (!o.power) return "--power takes sim, always-on, slot or gpio:CHIP:LINE, not '" + v + "'";
       return std::nullopt;
     },
     [](const Options& o) { return o.power ? o.power->Text() : std::string(); }},
    {"keys", Takes::Value, true,
     [](Options& o, const std::string& v) -> Error {
       // Matches the exact name in kKeyModes; any other spelling, such as "XTest", is an error.
       for (const KeyModeName& k : kKeyModes) {
         if (k.name == v) {
           o.keys = k.mode;
           return std::nullopt;
         }
       }
       return "--keys takes xtest, uinput or none, not '" + v + "'";
     },
     [](const Options& o) { return KeyModeText(o.keys); }},
    {"keymap", Takes::Value, true,
     [](Options& o, const std::string& v) -> Error {
       // Checked by ValidKeymap, so "fr" and "de:nodeadkeys" pass while "de:" or "fr;x" fail
       // before the field changes.
       if (!ValidKeymap(v)) return "--keymap takes LAYOUT[:VARIANT] such as fr or de:nodeadkeys, not '" + v + "'";
       o.keymap = v;
       return std::nullopt;
     },
     [](const Options& o) { return o.keymap; }},
    {"key-delay", Takes::Value, true,
     [](Options& o, const std::string& v) -> Error {
       // 0 to 1000 inclusive; 0 is also what the getter treats as not set, so an explicit
       // "--key-delay 0" does not appear in --print-config.
       const std::optional<int> ms = BoundedNumber(v, 0, kMaxKeyDelayMs);
       if (!ms) return "--key-delay takes milliseconds from 0 to 1000, not '" + v + "'";
       o.keyDelayMs = *ms;
       return std::nullopt;
     },
     [](const Options& o) { return o.keyDelayMs ? std::to_string(o.keyDelayMs) : std::string(); }},
    {"scan-device", Takes::Value, true, [](Options& o, const std::string& v) { return SetString(o.scanDevice, v); },
     [](const Options& o) { return o.scanDevice; }},
    {"scan-key", Takes::Value, true,
     [](Options& o, const std::string& v) -> Error {
       // Only capital letters, digits and '_' pass: "KEY_F24" and "30" are accepted, "key_f24" is
       // not.
       if (!ValidKeyName(v))
         return "--scan-key takes a key name such as KEY_F24 or BTN_TRIGGER, or a key number, not '" + v + "'";
       o.scanKey = v;
       return std::nullopt;
     },
     [](const Options& o) { return o.scanKey; }},
    {"events", Takes::Value, true, [](Options& o, const std::string& v) { return SetString(o.events, v); },
     [](const Options& o) { return o.events; }},
    {"history", Takes::Value, true, [](Options& o, const std::string& v) { return SetString(o.history, v); },
     [](const Options& o) { return o.history; }},
    {"mqtt", Takes::Value, true,
     [](Options& o, const std::string& v) -> Error {
       std::string why;
       // The URL in the error text, like the getter's value, goes through Masked rather than being
       // shown as given.
       if (!events::MqttUrl::Parse(v, why)) return "--mqtt " + events::MqttUrl::Masked(v) + ": " + why;
       o.mqtt = v;
       return std::nullopt;
     },
     [](const Options& o) { return o.mqtt.empty() ? o.mqtt : events::MqttUrl::Masked(o.mqtt); }},
    {"mqtt-discovery", Takes::OptionalValue, true,
     [](Options& o, const std::string& v) -> Error {
       // An empty value means no value was given, or "true" stood in the file: "--mqtt-discovery
       // --mqtt URL" leaves the next "--" argument alone and uses "homeassistant".
       const std::string prefix = v.empty() ? "homeassistant" : v;
       if (!events::MqttUrl::IsTopicPrefix(prefix))
         return "--mqtt-discovery takes a topic prefix without + or #, in UTF-8, not '" + v + "'";
       o.mqttDiscovery = prefix;
       return std::nullopt;
     },
     [](const Options& o) { return o.mqttDiscovery; }},
    {"mqtt-commands", Takes::Flag, true, SetFlag<&Options::mqttCommands>,
     [](const Options& o) { return Flag(o.mqttCommands); }},
    {"compact", Takes::Flag, true, SetFlag<&Options::compact>, [](const Options& o) { return Flag(o.compact); }},
    {"once", Takes::Flag, false, SetFlag<&Options::once>, nullptr},
    {"timeout", Takes::Value, true,
     [](Options& o, const std::string& v) -> Error {
       // 1 to 3600 seconds; the getter prints the value only when it differs from the default of
       // Options{}.
       const std::optional<int> s = BoundedNumber(v, 1, kMaxTimeoutS);
       if (!s) return "--timeout takes seconds from 1 to 3600, not '" + v + "'";
       o.timeoutS = *s;
       return std::nullopt;
     },
     [](const Options& o) { return o.timeoutS != Options{}.timeoutS ? std::to_string(o.timeoutS) : std::string(); }},
    {"config", Takes::Value, false, [](Options& o, const std::string& v) { return SetString(o.config, v); }, nullptr},
    {"print-config", Takes::Flag, false, SetFlag<&Options::printConfig>, nullptr},
    {"help", Takes::Flag, false, SetFlag<&Options::help>, nullptr},
    {"version", Takes::Flag, false, SetFlag<&Options::version>, nullptr},
};

// The lines the program writes into the settings file itself, which are no options.
constexpr std::string_view kRememberedKeys[] = {"port", "window", "layout", "show-times"};

// Linear search over kSpecs; the first entry with that name wins, and an unknown name gives
// nullptr.
const Spec* FindSpec(std::string_view name) {
  for (const Spec& spec : kSpecs)
    if (spec.name == name) return &spec;
  return nullptr;
}

// Strips blanks, tabs and '\r' from both ends, so a file with "\r\n" line ends reads like one with
// "\n"; an all-blank text gives an empty view.
std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// One line of the settings file, without its comment; an error text without the place.
Error ParseConfigLine(std::string_view line, Options& options) {
  // A '#' at the start, or after a blank, begins a comment.
  for (size_t at = line.find('#'); at != std::string_view::npos; at = line.find('#', at + 1)) {
    // A '#' inside a value is kept: "port = /dev/x#1" keeps its '#', while "port = /dev/x #1"
    // loses " #1".
    if (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t') {
      line = line.substr(0, at);
      break;
    }
  }
  line = Trim(line);
  if (line.empty()) return std::nullopt;
  const size_t equals = line.find('=');
  // A line that is not blank or a comment must hold '='; "simulate" alone is an error, "simulate =
  // true" is not.
  if (equals == std::string_view::npos) return "expected name = value, not '" + std::string(line) + "'";
  const std::string name(Trim(line.substr(0, equals)));
  const std::string value(Trim(line.substr(equals + 1)));
  // What the program remembers for itself (the port that worked, the window's place) is
  // read apart.
  for (std::string_view kept : kRememberedKeys)
    if (name == kept) return std::nullopt;
  // After the remembered keys, any name not in kSpecs is reported as unknown.
  const Spec* spec = FindSpec(name);
  if (!spec) return "unknown option '" + name + "'";
  // Command-line-only options such as "once" or "config" are refused here even with a valid value.
  if (!spec->setting) return "--" + name + " cannot be set in a settings file";
  // For an optional value "true" sets its default and "false" leaves it unset; any other text
  // falls through and is taken as the value itself.
  if (spec->takes == Takes::OptionalValue && (value == "true" || value == "false"))
    return value == "true" ? spec->set(options, {}) : std::nullopt;
  // A flag in the file takes exactly "true" or "false"; "false" only leaves the default, it cannot
  // turn off a flag set earlier.
  if (spec->takes == Takes::Flag) {
    if (value == "false") return std::nullopt;
    if (value != "true") return "--" + name + " takes true or false, not '" + value + "'";
    return spec->set(options, {});
  }
  // A Value option written as "name =" with nothing after it is an error, never an empty setting.
  if (value.empty()) return "--" + name + " needs a value";
  return spec->set(options, value);
}

}  // namespace

// An explicit --power wins; otherwise --simulate chooses Sim and anything else AlwaysOn, with the
// remaining fields left empty and zero.
device::PowerMode Options::Power() const {
  if (power) return *power;
  return {simulate ? device::PowerMode::Kind::Sim : device::PowerMode::Kind::AlwaysOn, {}, 0};
}

std::optional<std::string> ParseOptions(const std::vector<std::string>& args, Options& options, CrossCheck check) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // "-h" is the only short form; "--name" looks up name, and anything else, a lone "--"
    // included, is unknown.
    const Spec* spec = a == "-h" ? FindSpec("help") : a.rfind("--", 0) == 0 ? FindSpec(a.substr(2)) : nullptr;
    if (!spec) return "unknown option '" + a + "' (see --help)";
    std::string value;
    if (spec->takes == Takes::Value) {
      // A Value option takes the next argument whatever it looks like, so "--port --simulate" sets
      // the port to "--simulate"; only a missing or empty next argument is refused.
      if (i + 1 >= args.size() || args[i + 1].empty()) return a + " needs a value";
      value = args[++i];
    } else if (spec->takes == Takes::OptionalValue && i + 1 < args.size() && !args[i + 1].starts_with("--")) {
      value = args[++i];
    }
    // The first setter error ends parsing; options set by earlier arguments keep their values.
    if (Error error = spec->set(options, value)) return error;
  }
  // With CrossCheck::No the rules of CheckOptions are not applied here.
  return check == CrossCheck::Yes ? CheckOptions(options) : std::nullopt;
}

// Lines are counted from 1: "a = 1\nb = 2" is two lines, the last one read without a '\n', and a
// final '\n' adds no empty line since the loop stops on empty text.
std::optional<std::string> ParseConfigText(std::string_view text, const std::string& fileName, Options& options) {
  int lineNumber = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNumber;
    // The error from ParseConfigLine gets "file:line: " in front, so the first bad line, and only
    // that one, is reported.
    if (Error error = ParseConfigLine(line, options))
      return fileName + ":" + std::to_string(lineNumber) + ": " + *error;
  }
  return std::nullopt;
}

std::optional<std::string> CheckOptions(const Options& options) {
  // The rules are checked in this order and only the first one broken is reported.
  if (options.simulate && !options.port.empty()) return std::string("--simulate and --port exclude each other");
  if (options.power && options.power->kind == device::PowerMode::Kind::Sim && !options.simulate)
    return std::string("--power sim needs --simulate");
  if (!options.scanKey.empty() && options.scanDevice.empty())
    return std::string("--scan-key needs --scan-device (the X server's scan key is always F24)");
  if (!options.mqttDiscovery.empty() && options.mqtt.empty()) return std::string("--mqtt-discovery needs --mqtt");
  if (options.mqttCommands && options.mqtt.empty()) return std::string("--mqtt-commands needs --mqtt");
  return std::nullopt;
}

std::string PrintConfig(const Options& options) {
  std::string text;
  for (const Spec& spec : kSpecs) {
    // Options that cannot stand in the file or have no getter are skipped, so the output is always
    // valid input for ParseConfigText.
    if (!spec.setting || !spec.get) continue;
    const std::string value = spec.get(options);
    // Empty readings mean not set and are left out, so only options that differ from their unset
    // state appear, one "name = value" line each.
    if (!value.empty()) text += std::string(spec.name) + " = " + value + "\n";
  }
  return text;
}

std::string UsageText() {
  return "Usage: pelmor [OPTIONS]\n"
         "Terminal for a low-frequency RFID reader module on a serial line.\n"
         "\n"
         "  --port DEVICE      serial device of the reader (default: $PELMOR_PORT, else\n"
         "                     the first USB serial device, else /dev/ttyUSB0)\n"
         "  --list-ports       list the serial devices present and end\n"
         "  --simulate         use the built-in reader emulator instead of a reader\n"
         "  --headless         no windows: the log on standard output, commands on\n"
         "                     standard input (click 102:1011, check 102:1059 1,\n"
         "                     text 102:1043 41:42, key F24 down, answer no, quit)\n"
         "  --app-dir DIR      folder of Config.ini, TrCode.txt, Sound/ and firmware\n"
         "                     files (default: the program's folder in its build tree,\n"
         "                     $XDG_DATA_HOME/pelmor or ~/.local/share/pelmor when installed)\n"
         "  --power MODE       reader supply: sim, always-on or gpio:CHIP:LINE\n"
         "                     (default: sim with --simulate, otherwise always-on)\n"
         "  --keys MODE        key output: xtest, uinput or none (default: xtest on an\n"
         "                     X11 session, uinput on a Wayland session, none headless)\n"
         "  --keymap L[:V]     keyboard layout uinput types for, such as fr or\n"
         "                     de:nodeadkeys (default: $XKB_DEFAULT_LAYOUT, else\n"
         "                     /etc/default/keyboard, else us)\n"
         "  --key-delay MS     wait between key events, 0 to 1000 (default 0)\n"
         "  --scan-device DEV  input device of a scan button (/dev/input/eventN), or\n"
         "                     auto: the first one with the scan key\n"
         "  --scan-key NAME    the scan button's key on that device (default KEY_F24)\n"
         "  --events FILE      append every event as a JSON line to FILE (- for standard\n"
         "                     output)\n"
         "  --history FILE     the scan history, a CSV file (default: reads.csv in the\n"
         "                     data folder; none: no history)\n"
         "  --mqtt URL         publish the events to an MQTT broker:\n"
         "                     mqtt[s]://[user[:password]@]host[:port]/topic-prefix\n"
         "                     (password also from $PELMOR_MQTT_PASSWORD)\n"
         "  --mqtt-discovery [PREFIX]  announce the reader to Home Assistant under its\n"
         "                     discovery prefix (default homeassistant)\n"
         "  --mqtt-commands    take the commands scan, connect and disconnect on\n"
         "                     <prefix>/cmd/..., answered on <prefix>/cmd/result\n"
         "  --compact          the main window in the handheld's compact layout rather\n"
         "                     than the desktop's (also in the View menu, remembered)\n"
         "  --once             connect, read one tag, print its code and end: status 0\n"
         "                     read, 3 no tag or the same tag, 4 no result in time,\n"
         "                     1 no port (no window, no keys typed)\n"
         "  --timeout SECONDS  how long --once waits for a result (default 5)\n"
         "  --config FILE      read the settings from FILE instead of pelmor.conf\n"
         "  --print-config     print the settings in effect, in the file's syntax\n"
         "  --help             this text\n"
         "  --version          the program's version\n";
}

KeyOutputChoice DefaultKeyOutput(bool headless, const char* sessionType, const char* waylandDisplay,
                                 const char* display) {
  // An environment variable counts as set only when it is present and not empty.
  auto set = [](const char* v) { return v != nullptr && *v != '\0'; };
  // Headless wins over any session: no keys are typed.
  if (headless) return {KeyMode::None, "the headless terminal"};
  const std::string session = set(sessionType) ? sessionType : "";
  // XDG_SESSION_TYPE=wayland decides alone, while x11 counts only with DISPLAY set; an x11 session
  // with DISPLAY empty and WAYLAND_DISPLAY set falls through and gets Uinput.
  if (session == "wayland") return {KeyMode::Uinput, "a Wayland session (XDG_SESSION_TYPE=wayland)"};
  if (session == "x11" && set(display)) return {KeyMode::XTest, "an X11 session (XDG_SESSION_TYPE=x11)"};
  if (set(waylandDisplay))
    return {KeyMode::Uinput, "a Wayland session (WAYLAND_DISPLAY=" + std::string(waylandDisplay) + ")"};
  if (set(display)) return {KeyMode::XTest, "an X display (DISPLAY=" + std::string(display) + ")"};
  // None of the checks matched, so no key output is chosen.
  return {KeyMode::None, "no X11 or Wayland session"};
}
