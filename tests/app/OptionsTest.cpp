/*
 * Tests the option parser. ParseOptions fills an Options from an argument list and returns nullopt
 * on success or an error text. ParseConfigText sends each name = value line of a settings file
 * through the same checks and prefixes its errors with file:line. PrintConfig writes the set
 * options back as settings lines. DefaultKeyOutput picks a key-output mode and a reason from the
 * headless flag and three session values. Options may pass through the file and then the command
 * line, with the later value winning.
 */
#include "app/Options.h"

#include <gtest/gtest.h>

namespace {

TEST(Options, Good) {
  Options o;
  // Every value-taking option appears once here, and --simulate stays false because it is absent.
  EXPECT_EQ(ParseOptions({"--port", "/dev/ttyUSB1", "--headless", "--app-dir", "/tmp/x", "--power", "gpio:gpiochip0:17",
                          "--keys", "uinput", "--scan-device", "/dev/input/event3"},
                         o),
            std::nullopt);
  EXPECT_EQ(o.port, "/dev/ttyUSB1");
  EXPECT_TRUE(o.headless);
  EXPECT_FALSE(o.simulate);
  EXPECT_EQ(o.appDir, "/tmp/x");
  ASSERT_TRUE(o.power);
  EXPECT_EQ(o.power->Text(), "gpio:gpiochip0:17");
  EXPECT_EQ(o.keys, KeyMode::Uinput);
  EXPECT_EQ(o.scanDevice, "/dev/input/event3");

  Options s;
  EXPECT_EQ(ParseOptions({"--simulate", "--power", "sim"}, s), std::nullopt);
  EXPECT_TRUE(s.simulate);
  EXPECT_FALSE(s.listPorts);

  Options l;
  EXPECT_EQ(ParseOptions({"--list-ports"}, l), std::nullopt);
  EXPECT_TRUE(l.listPorts);
  // --list-ports alone is valid and leaves the port empty.
  EXPECT_TRUE(l.port.empty());
}

TEST(Options, KeyOutputAndScanDevice) {
  Options o;
  EXPECT_EQ(ParseOptions({"--keymap", "de:nodeadkeys", "--key-delay", "1000", "--scan-device", "auto", "--scan-key",
                          "BTN_TRIGGER"},
                         o),
            std::nullopt);
  EXPECT_EQ(o.keymap, "de:nodeadkeys");
  EXPECT_EQ(o.keyDelayMs, 1000);
  EXPECT_EQ(o.scanDevice, "auto");
  EXPECT_EQ(o.scanKey, "BTN_TRIGGER");
  Options d;
  EXPECT_EQ(ParseOptions({"--keymap", "us,de", "--key-delay", "0"}, d), std::nullopt);
  EXPECT_EQ(d.keyDelayMs, 0);
  // The second parse into d overwrites keyDelayMs. "030" is read as decimal 30, and a numeric
  // --scan-key such as "194" is accepted.
  EXPECT_EQ(ParseOptions({"--key-delay", "030", "--scan-device", "/dev/input/event3", "--scan-key", "194"}, d),
            std::nullopt);
  EXPECT_EQ(d.keyDelayMs, 30);
}

TEST(Options, DefaultKeyOutputFollowsTheSession) {
  struct Row {
    bool headless;
    const char* session;
    const char* wayland;
    const char* display;
    KeyMode mode;
  };
  // Wayland sessions set DISPLAY too, for their X11 programs (Xwayland).
  const Row rows[] = {
      {false, "wayland", "wayland-0", ":0", KeyMode::Uinput},
      {false, "wayland", nullptr, ":0", KeyMode::Uinput},
      {false, "x11", nullptr, ":0", KeyMode::XTest},
      {false, "x11", "wayland-1", ":0", KeyMode::XTest},  // a nested compositor's variable
      {false, nullptr, "wayland-0", ":1", KeyMode::Uinput},
      {false, "tty", "", ":1", KeyMode::XTest},
      {false, nullptr, nullptr, ":1", KeyMode::XTest},
      {false, nullptr, nullptr, nullptr, KeyMode::None},
      {true, "wayland", "wayland-0", ":0", KeyMode::None},
  };
  for (const Row& row : rows) {
    // The arguments are headless, the session type, the Wayland display and the X display. A
    // "wayland" session gives Uinput and "x11" gives XTest whatever the Wayland variable says.
    // With no session type, a Wayland display gives Uinput, and a display alone gives XTest. With
    // none of these, or when headless, the mode is None.
    const KeyOutputChoice choice = DefaultKeyOutput(row.headless, row.session, row.wayland, row.display);
    // The row number is the pointer difference from the array start.
    EXPECT_EQ(choice.mode, row.mode) << "row #" << (&row - rows);
    EXPECT_FALSE(choice.why.empty());
  }
  // The reason names the session variable it relied on, in the form XDG_SESSION_TYPE=wayland.
  EXPECT_NE(DefaultKeyOutput(false, "wayland", nullptr, ":0").why.find("XDG_SESSION_TYPE=wayland"), std::string::npos);
}

TEST(Options, Bad) {
  // Each argument list must be rejected. A key delay must be 0 to 1000 plain digits, so 1001, -1,
  // "30ms" and an overflowing number all fail. A keymap must be a layout with an optional
  // non-empty variant. --scan-key needs --scan-device, and --mqtt-discovery needs --mqtt.
  const std::vector<std::vector<std::string>> cases = {
      {"--port"},
      {"--port", ""},
      {"--bogus"},
      {"--power", "gpio:chip"},
      {"--power", "gpio:chip:x"},
      {"--power", "mains"},
      {"--power", "sim"},  // needs the emulator
      {"--keys", "morse"},
      {"--keymap", ""},
      {"--keymap", ":nodeadkeys"},
      {"--keymap", "de:"},
      {"--keymap", "fr;rm -rf"},
      {"--keymap", "de:nodead:keys"},
      {"--key-delay", "1001"},
      {"--key-delay", "-1"},
      {"--key-delay", "30ms"},
      {"--key-delay", "99999999999"},
      {"--key-delay"},
      {"--scan-key", "KEY_F24"},  // without --scan-device
      {"--scan-device", "auto", "--scan-key", "key f24"},
      {"--simulate", "--port", "/dev/ttyS0"},
      {"--mqtt-discovery"},  // without --mqtt
      {"--mqtt-commands"},
      {"--mqtt", "mqtt://b/gate", "--mqtt-discovery", "ha/#"},
  };
  for (const auto& args : cases) {
    Options o;
    EXPECT_NE(ParseOptions(args, o), std::nullopt) << args[0];
  }
}

// --mqtt-discovery's prefix is optional: absent, or followed by another option, it is the
// default; in the settings file "true" stands for the default.
TEST(Options, MqttDiscoveryPrefixIsOptional) {
  struct Row {
    std::vector<std::string> args;
    std::string prefix;
    bool commands;
  };
  // A bare --mqtt-discovery, or one followed by an option such as --mqtt, takes "homeassistant".
  // "ha/test" is taken as the prefix, and the order relative to --mqtt does not matter.
  const Row rows[] = {
      {{"--mqtt", "mqtt://b/gate", "--mqtt-discovery"}, "homeassistant", false},
      {{"--mqtt-discovery", "--mqtt", "mqtt://b/gate", "--mqtt-commands"}, "homeassistant", true},
      {{"--mqtt-discovery", "ha/test", "--mqtt", "mqtt://b/gate"}, "ha/test", false},
      {{"--mqtt", "mqtt://b/gate", "--mqtt-commands"}, "", true},
  };
  for (const Row& row : rows) {
    Options o;
    EXPECT_EQ(ParseOptions(row.args, o), std::nullopt) << row.args[0];
    EXPECT_EQ(o.mqttDiscovery, row.prefix) << row.args[0];
    EXPECT_EQ(o.mqttCommands, row.commands) << row.args[0];
  }
  Options f;
  ASSERT_EQ(ParseConfigText("mqtt = mqtt://b/gate\nmqtt-discovery = true\nmqtt-commands = true\n", "f.conf", f),
            std::nullopt);
  // "true" in the file is stored as the default prefix and printed back as it.
  EXPECT_EQ(PrintConfig(f), "mqtt = mqtt://b/gate\nmqtt-discovery = homeassistant\nmqtt-commands = true\n");
  Options g;
  ASSERT_EQ(ParseConfigText("mqtt-discovery = ha\n", "f.conf", g), std::nullopt);
  EXPECT_EQ(g.mqttDiscovery, "ha");
}

// Lines of a settings file go through the command line's checks; a bad one names its line.
TEST(Options, SettingsFileLines) {
  struct Row {
    const char* text;
    const char* error;  // empty: accepted
  };
  // # starts a comment and CRLF endings are accepted. A repeated name is checked again, so the
  // second key-delay line fails with its own line number.
  const Row rows[] = {
      {"# a comment\n\nkey-delay = 20\n", ""},
      {"headless = true # no windows\nsimulate = false\n", ""},
      {"port = /dev/ttyUSB0\n", ""},  // the remembered port, read apart
      {"key-delay=5\r\n", ""},
      {"key-delay = 20\nkey-delay = 2000\n", "f.conf:2: --key-delay takes milliseconds from 0 to 1000, not '2000'"},
      {"keys\n", "f.conf:1: expected name = value, not 'keys'"},
      {"colour = red\n", "f.conf:1: unknown option 'colour'"},
      {"help = true\n", "f.conf:1: --help cannot be set in a settings file"},
      {"headless = yes\n", "f.conf:1: --headless takes true or false, not 'yes'"},
      {"events =\n", "f.conf:1: --events needs a value"},
  };
  for (const Row& row : rows) {
    Options o;
    const std::optional<std::string> error = ParseConfigText(row.text, "f.conf", o);
    EXPECT_EQ(error.value_or(""), row.error) << row.text;
  }
  Options o;
  ASSERT_EQ(ParseConfigText("key-delay = 20\nheadless = true\nport = /dev/ttyUSB0\n", "f.conf", o), std::nullopt);
  EXPECT_EQ(o.keyDelayMs, 20);
  EXPECT_TRUE(o.headless);
  // The port line is accepted but not stored in o.port.
  EXPECT_TRUE(o.port.empty());
  // The command line over the file.
  ASSERT_EQ(ParseOptions({"--key-delay", "30"}, o), std::nullopt);
  // After the command line replaced 20 with 30, PrintConfig shows the options set, with no port
  // line.
  EXPECT_EQ(PrintConfig(o), "headless = true\nkey-delay = 30\n");
}

}  // namespace
