#pragma once
// The reader's supply as the --power option names it, parsed once.

#include <optional>
#include <string>
#include <string_view>

namespace device {

struct PowerMode {
  enum class Kind { Sim, AlwaysOn, Slot, Gpio };
  Kind kind = Kind::AlwaysOn;
  std::string chip;   // Gpio: the chip's name or path
  unsigned line = 0;  // Gpio: the line's number on it

  // As --power spells it: "sim", "always-on", "slot", "gpio:CHIP:LINE".
  std::string Text() const;
  friend bool operator==(const PowerMode&, const PowerMode&) = default;
};

// "gpio:CHIP:LINE": the chip may itself hold colons (a path), the line is the part after the
// last colon and must be a decimal number. Nothing for any other text.
std::optional<PowerMode> ParsePowerMode(std::string_view text);

}  // namespace device
