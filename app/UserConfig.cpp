/*
 * Reads and writes pelmor.conf, a text of key=value lines, for the remembered port and the
 * window's place, layout and time display. Reading looks at the whole text, and the last line for
 * a key wins. Writing rewrites the text with each key on one line, keeps every other line, and
 * replaces the file as a whole. Any read problem counts as an empty file when reading, but stops a
 * write.
 */
#include "app/UserConfig.h"

#include <system_error>

namespace app {
namespace {

constexpr size_t kMaxConfigBytes = 64 * 1024;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Calls visit(line) for each line of the text, without its '\n'.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  // A final '\n' gives no empty last line: "a\n\nb\n" visits "a", "" and "b".
  while (!text.empty()) {
    const size_t end = text.find('\n');
    visit(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Changes the file's text as change says, making its folder when missing.
template <typename Change>
platform::FileResult ChangeConfigFile(const std::filesystem::path& file, Change change) {
  if (file.empty()) return platform::FileResult::Failure("no configuration folder");
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return platform::FileResult::Failure(ec.message());
  std::string text;
  const platform::FileResult read = platform::ReadAppFile(file, kMaxConfigBytes, text);
  // A missing file is changed from empty text. Any other read failure returns without writing, so
  // a file that could not be read is not overwritten.
  if (!read.Ok() && !read.Missing()) return read;
  return platform::ReplaceAppFile(file, change(text));
}

std::string ReadConfigFile(const std::filesystem::path& file) {
  std::string text;
  if (file.empty() || !platform::ReadAppFile(file, kMaxConfigBytes, text).Ok()) return {};
  return text;
}

// A whole number, with a sign where negative (a window left of the primary screen).
std::optional<int> Number(std::string_view s) {
  const bool negative = !s.empty() && s.front() == '-';
  if (negative) s.remove_prefix(1);
  // At most six digits, so the value fits an int; "-" alone and "" are no number.
  if (s.empty() || s.size() > 6) return std::nullopt;
  int value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::optional<bool> YesNo(const std::optional<std::string>& value, std::string_view yes, std::string_view no) {
  if (value == yes) return true;
  if (value == no) return false;
  return std::nullopt;
}

bool HasKey(std::string_view line, std::string_view key) {
  const size_t eq = line.find('=');
  // The key is the trimmed text before the first '=', so " key = v" matches key, and a line
  // without '=' never matches.
  return eq != std::string_view::npos && Trim(line.substr(0, eq)) == key;
}

}  // namespace

std::filesystem::path UserConfigFile(const char* xdgConfigHome, const char* home) {
  std::filesystem::path folder;
  // A relative XDG config folder falls back to HOME/.config. With neither path absolute, the
  // result is empty, which reading treats as no file and writing as a failure.
  if (xdgConfigHome && std::filesystem::path(xdgConfigHome).is_absolute()) {
    folder = xdgConfigHome;
  } else if (home && std::filesystem::path(home).is_absolute()) {
    folder = std::filesystem::path(home) / ".config";
  } else {
    return {};
  }
  return folder / "pelmor" / "pelmor.conf";
}

std::optional<std::string> ConfigValue(std::string_view text, std::string_view key) {
  std::optional<std::string> value;
  ForEachLine(text, [&](std::string_view line) {
    // The value is the trimmed rest after the first '=', so it may itself contain '='.
    if (HasKey(line, key)) value = std::string(Trim(line.substr(line.find('=') + 1)));
  });
  return value;
}

std::string WithConfigValue(std::string_view text, std::string_view key, std::string_view value) {
  std::string out;
  bool written = false;
  ForEachLine(text, [&](std::string_view line) {
    // Example: "k=a\nx=1\nk=b" with value c becomes "k=c\nx=1\n". The first line is replaced in
    // place, later ones are dropped, and every line ends with '\n'.
    if (HasKey(line, key)) {
      if (written) return;
      written = true;
      out.append(key).append("=").append(value).append("\n");
      return;
    }
    out.append(line).append("\n");
  });
  if (!written) out.append(key).append("=").append(value).append("\n");
  return out;
}

std::string RememberedPort(const std::filesystem::path& file) {
  return ConfigValue(ReadConfigFile(file), kPortKey).value_or(std::string());
}

platform::FileResult RememberPort(const std::filesystem::path& file, const std::string& device) {
  // CR, LF or NUL in the name would break the line format, so such names are refused.
  if (device.empty() || device.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return platform::FileResult::Failure("not a port name");
  return ChangeConfigFile(file, [&](const std::string& text) { return WithConfigValue(text, kPortKey, device); });
}

WindowSettings ParseWindowSettings(std::string_view text) {
  WindowSettings settings;
  if (const std::optional<std::string> place = ConfigValue(text, kPlacementKey)) {
    std::optional<int> parts[4];
    std::string_view rest = *place;
    size_t count = 0;
    for (; count < 4 && !rest.empty(); ++count) {
      const size_t comma = rest.find(',');
      parts[count] = Number(Trim(rest.substr(0, comma)));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    // The value must be exactly four numbers with a positive size. "10, -20, 800, 600" is taken,
    // while "1,2,3" and "1,2,3,4,5" leave placement unset.
    const bool whole = count == 4 && rest.empty() && parts[0] && parts[1] && parts[2] && parts[3];
    if (whole && *parts[2] > 0 && *parts[3] > 0)
      settings.placement = WindowSettings::Placement{*parts[0], *parts[1], *parts[2], *parts[3]};
  }
  // Any other value leaves the setting unset.
  settings.compact = YesNo(ConfigValue(text, kLayoutKey), "compact", "desktop");
  settings.showTimes = YesNo(ConfigValue(text, kShowTimesKey), "yes", "no");
  return settings;
}

std::string WithWindowSettings(std::string_view text, const WindowSettings& settings) {
  std::string out(text);
  // Settings left unset keep whatever line the text has for them.
  if (const auto& p = settings.placement) {
    const std::string value =
        std::to_string(p->x) + "," + std::to_string(p->y) + "," + std::to_string(p->w) + "," + std::to_string(p->h);
    out = WithConfigValue(out, kPlacementKey, value);
  }
  if (settings.compact) out = WithConfigValue(out, kLayoutKey, *settings.compact ? "compact" : "desktop");
  if (settings.showTimes) out = WithConfigValue(out, kShowTimesKey, *settings.showTimes ? "yes" : "no");
  return out;
}

WindowSettings RememberedWindow(const std::filesystem::path& file) { return ParseWindowSettings(ReadConfigFile(file)); }

platform::FileResult RememberWindow(const std::filesystem::path& file, const WindowSettings& settings) {
  return ChangeConfigFile(file, [&](const std::string& text) { return WithWindowSettings(text, settings); });
}

}  // namespace app
