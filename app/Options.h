#pragma once
// The command line of pelmor, and the same options as lines of its settings file.
//
// Every option is parsed once, into a typed value, by one table: the command line and the
// `name = value` lines of pelmor.conf go through the same names, checks and messages.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/PowerMode.h"

// --keys: where codes are typed.
enum class KeyMode { Default, XTest, Uinput, None };

struct Options {
  std::string port;        // --port DEVICE
  bool listPorts = false;  // --list-ports
  bool simulate = false;   // --simulate
  bool headless = false;   // --headless
  std::string appDir;      // --app-dir DIR
  // --power MODE; nothing: sim with --simulate, otherwise always-on.
  std::optional<device::PowerMode> power;
  KeyMode keys = KeyMode::Default;  // --keys MODE
  std::string keymap;               // --keymap LAYOUT[:VARIANT]: the layout uinput types for
  int keyDelayMs = 0;               // --key-delay MS: 0 to 1000 between key strokes
  std::string scanDevice;           // --scan-device DEV, or "auto"
  std::string scanKey;              // --scan-key NAME: the scan button's key on --scan-device
  std::string events;               // --events FILE, "-" for standard output
  std::string history;              // --history FILE, or "none"; empty: reads.csv in the data folder
  std::string mqtt;                 // --mqtt URL
  std::string mqttDiscovery;        // --mqtt-discovery [PREFIX]; empty: none
  bool mqttCommands = false;        // --mqtt-commands
  bool once = false;                // --once: one read, its code on standard output
  int timeoutS = 5;                 // --timeout SECONDS: how long --once waits for a result
  std::string config;               // --config FILE: the settings file instead of pelmor.conf
  bool printConfig = false;         // --print-config
  bool compact = false;             // --compact: the main window in the handheld's layout
  bool help = false;
  bool version = false;

  // The power mode in effect.
  device::PowerMode Power() const;
};

// Whether ParseOptions also checks the options against each other (CheckOptions).
enum class CrossCheck { Yes, No };

// Parses the arguments after the program name into options (over what they hold already,
// such as the settings file's). Returns an error text for the user, or nothing when the
// command line is good.
std::optional<std::string> ParseOptions(const std::vector<std::string>& args, Options& options,
                                        CrossCheck check = CrossCheck::Yes);

// The settings of a settings file's text: one long option per line as `name = value`, a flag
// as `name = true` (or false), blank lines and comments ('#' at the start or after a blank)
// left out. The lines the program writes itself are no options and are skipped here: above
// all `port = DEVICE`, the port remembered by the port dialog, which is not --port (see
// RememberedPort), and the main window's remembered place and layout. An error names the file and the line
// ("pelmor.conf:2: --key-delay takes ...").
std::optional<std::string> ParseConfigText(std::string_view text, const std::string& fileName, Options& options);

// The checks between options, once the file and the command line are read.
std::optional<std::string> CheckOptions(const Options& options);

// The options in effect in the settings file's syntax, one per line, the MQTT password
// masked: what --print-config prints.
std::string PrintConfig(const Options& options);

// The text of --help.
std::string UsageText();

// The key output to use without --keys, and why, for the message when it is not available.
struct KeyOutputChoice {
  KeyMode mode;  // XTest, Uinput or None
  std::string why;
};
// XTest reaches only X11 programs, so a Wayland session types through uinput: the session's
// type (XDG_SESSION_TYPE) decides, else whether WAYLAND_DISPLAY or DISPLAY is set (null: not
// set). The headless terminal, and windows without either display, type nothing.
KeyOutputChoice DefaultKeyOutput(bool headless, const char* sessionType, const char* waylandDisplay,
                                 const char* display);
