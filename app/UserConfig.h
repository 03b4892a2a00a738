#pragma once
// The program's own settings beside Config.ini: pelmor.conf in the user's configuration
// folder, a small text file of "key=value" lines. It holds what belongs to the desktop user
// rather than to the reader's options, such as the port that last worked.
//
// Lines that are not "key=value", and keys the program does not know, are kept as they are
// when a value is written, so that another version's settings survive.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AppFiles.h"

namespace app {

// The file: $XDG_CONFIG_HOME/pelmor/pelmor.conf when that is an absolute path, else
// $HOME/.config/pelmor/pelmor.conf; empty when neither gives an absolute folder.
std::filesystem::path UserConfigFile(const char* xdgConfigHome, const char* home);

// The value of `key` in the text of the file: the last line "key=value" with that key, its
// value without the line end; spaces around key and value are not part of them.
std::optional<std::string> ConfigValue(std::string_view text, std::string_view key);

// The text with `key` set to `value`: the first line of that key replaced, later ones
// dropped, or a line added at the end. Every line ends with '\n'.
std::string WithConfigValue(std::string_view text, std::string_view key, std::string_view value);

// The key of the port that last worked.
inline constexpr std::string_view kPortKey = "port";

// The port remembered in the file; empty when there is none or the file cannot be read.
std::string RememberedPort(const std::filesystem::path& file);

// Writes the port into the file, making its folder when missing. A value with a line end
// or a NUL cannot be kept and is refused.
platform::FileResult RememberPort(const std::filesystem::path& file, const std::string& device);

// The main window as the user left it. Each value is there only when the file has a good
// one; written, only the values that are there change in the file.
struct WindowSettings {
  // The window's place: x, y of its frame, width and height of its client area in pixels.
  struct Placement {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    friend bool operator==(const Placement&, const Placement&) = default;
  };
  std::optional<Placement> placement;
  std::optional<bool> compact;    // the handheld's layout rather than the desktop's
  std::optional<bool> showTimes;  // each log line shown with its time
};

inline constexpr std::string_view kPlacementKey = "window";      // x,y,width,height
inline constexpr std::string_view kLayoutKey = "layout";         // desktop or compact
inline constexpr std::string_view kShowTimesKey = "show-times";  // yes or no

// Reads the window's settings from the text of the file.
WindowSettings ParseWindowSettings(std::string_view text);
// The text with the settings that are there written into it.
std::string WithWindowSettings(std::string_view text, const WindowSettings& settings);

WindowSettings RememberedWindow(const std::filesystem::path& file);
platform::FileResult RememberWindow(const std::filesystem::path& file, const WindowSettings& settings);

}  // namespace app
