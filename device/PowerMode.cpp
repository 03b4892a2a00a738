/*
 * Turns a PowerMode into its --power text and back: Text spells the kind, and for Gpio the chip
 * and line, while ParsePowerMode matches the three fixed words exactly and otherwise splits a
 * "gpio:" text into chip and line.
 */
#include "device/PowerMode.h"

#include <charconv>

namespace device {

std::string PowerMode::Text() const {
  switch (kind) {
    case Kind::Sim:
      return "sim";
    case Kind::AlwaysOn:
      return "always-on";
    case Kind::Slot:
      return "slot";
    case Kind::Gpio:
      return "gpio:" + chip + ":" + std::to_string(line);
  }
  return {};
}

std::optional<PowerMode> ParsePowerMode(std::string_view text) {
  if (text == "sim") return PowerMode{PowerMode::Kind::Sim, {}, 0};
  if (text == "always-on") return PowerMode{PowerMode::Kind::AlwaysOn, {}, 0};
  if (text == "slot") return PowerMode{PowerMode::Kind::Slot, {}, 0};
  constexpr std::string_view kPrefix = "gpio:";
  if (text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  const std::string_view rest = text.substr(kPrefix.size());
  const size_t colon = rest.rfind(':');
  // An empty chip ("gpio::5") or an empty line ("gpio:chip:") is refused.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= rest.size()) return std::nullopt;
  const char* first = rest.data() + colon + 1;
  const char* last = rest.data() + rest.size();
  for (const char* p = first; p != last; ++p)
    if (*p < '0' || *p > '9') return std::nullopt;
  PowerMode mode{PowerMode::Kind::Gpio, std::string(rest.substr(0, colon)), 0};
  const auto [end, ec] = std::from_chars(first, last, mode.line);
  // A number too large for unsigned comes back as out of range and gives nothing.
  if (ec != std::errc() || end != last) return std::nullopt;
  return mode;
}

}  // namespace device
