/*
 * Switches the reader's supply through an IPinAccess and provides the pin accesses of the power
 * modes. SwitchReader runs reserve, set level, read back and release, then the settle wait when
 * switching on. The variable r carries the last pin call's result and gates each later step, while
 * result gathers every failure. SimPins and GpioPins keep held_, so reserving twice or releasing
 * an unheld pin is refused. MakePinAccess picks the access for a parsed mode or for its text.
 */
#include "device/ReaderPower.h"

#include <cerrno>
#include <charconv>
#include <string_view>

#include "device/linux/LibgpiodLine.h"
#include "device/linux/LinuxSlotPorts.h"

namespace device {
namespace {

enum class Power { kOn, kOff };

constexpr char16_t kReadBackFailed[] = u"failed to gain access to pin 71\r\n";

// A read-back mismatch sets result but not r, so the pin is still released and the wait still
// runs; a failed reserve or release stops every step after it.
int SwitchReader(IPinAccess& pins, Power power, const PowerLog& log, const PowerSleep* sleep) {
  const bool high = power == Power::kOn;
  int result = 0;
  int r = pins.AllocatePin(kReaderPowerPin, true);
  if (r != kPinOk) {
    ReportPinError(r, log);
    result = -1;
  }
  if (r == kPinOk) {
    r = pins.SetPinLevel(kReaderPowerPin, high);
    if (r != kPinOk) {
      ReportPinError(r, log);
      result = -1;
      // Left reserved, the pin would stay held by this process and every later switch would
      // fail as "already in use"; so it is given up again.
      const int released = pins.AllocatePin(kReaderPowerPin, false);
      if (released != kPinOk) ReportPinError(released, log);
    }
  }
  if (r == kPinOk) {
    const int level = pins.GetPinLevel(kReaderPowerPin);
    // A mismatch is logged, but the pin is still given up and switching on still waits.
    if (high ? level != 1 : level == 1) {
      if (log) log(kReadBackFailed);
      result = -1;
    }
  }
  if (r == kPinOk) {
    r = pins.AllocatePin(kReaderPowerPin, false);
    if (r != kPinOk) {
      ReportPinError(r, log);
      result = -1;
    }
  }
  // Switching off passes no sleep here, so it never waits.
  if (r == kPinOk && sleep != nullptr && *sleep) (*sleep)(static_cast<unsigned>(kPowerOnSettle.count()));
  return result;
}

}  // namespace

std::u16string PinErrorText(int code) {
  switch (code) {
    case kPinOk:
      return {};
    case kPinFailed:
      return u"The function failed\r\n";
    case kPinInvalid:
      return u"An invalid pin was selected,\r\n \t\t\t\t     or an attempt to set an input "
             u"pin.\r\n";
    case kPinInUse:
      return u"The %GPIO pin is already in use.\r\n";
    default:
      return u"Undefined error.\r\n";
  }
}

void ReportPinError(int code, const PowerLog& log) {
  if (log) log(PinErrorText(code));
}

int SwitchReaderOn(IPinAccess& pins, const PowerLog& log, const PowerSleep& sleep) {
  return SwitchReader(pins, Power::kOn, log, &sleep);
}

int SwitchReaderOff(IPinAccess& pins, const PowerLog& log) { return SwitchReader(pins, Power::kOff, log, nullptr); }

SimPins::SimPins(std::function<void(bool)> set, std::function<bool()> read)
    : set_(std::move(set)), read_(std::move(read)) {}

int SimPins::AllocatePin(int logicalPin, bool reserve) {
  if (logicalPin != kReaderPowerPin) return kPinInvalid;
  // Reserving a held pin reports it in use; releasing an unheld one reports it invalid.
  if (reserve == held_) return reserve ? kPinInUse : kPinInvalid;
  held_ = reserve;
  return kPinOk;
}

int SimPins::SetPinLevel(int logicalPin, bool level) {
  if (logicalPin != kReaderPowerPin || !held_) return kPinInvalid;
  // The pin stays held after this failure; SwitchReader gives it up again.
  if (!set_) return kPinFailed;
  set_(level);
  return kPinOk;
}

int SimPins::GetPinLevel(int logicalPin) {
  // An unheld pin or a missing read function reads 0, which fails the read-back of a switch on.
  if (logicalPin != kReaderPowerPin || !held_ || !read_) return 0;
  return read_() ? 1 : 0;
}

GpioPins::GpioPins(std::string chip, unsigned line, std::unique_ptr<IGpioLine> gpio)
    : chip_(std::move(chip)), line_(line), gpio_(std::move(gpio)) {}

GpioPins::~GpioPins() {
  if (gpio_) gpio_->Close();
}

int GpioPins::AllocatePin(int logicalPin, bool reserve) {
  if (logicalPin != kReaderPowerPin || !gpio_) return kPinInvalid;
  if (!reserve) {
    if (!held_) return kPinInvalid;
    gpio_->Release();
    gpio_->Close();
    held_ = false;
    return kPinOk;
  }
  if (held_) return kPinInUse;
  if (gpio_->Open(chip_, line_) != 0) return kPinFailed;
  const int error = gpio_->RequestAsIs(kConsumer);
  if (error != 0) {
    gpio_->Close();
    // EBUSY becomes "in use", so the log names another holder's claim; the chip is closed so the
    // next reserve opens it afresh.
    return error == EBUSY ? kPinInUse : kPinFailed;
  }
  held_ = true;
  return kPinOk;
}

int GpioPins::SetPinLevel(int logicalPin, bool level) {
  if (logicalPin != kReaderPowerPin || !held_) return kPinInvalid;
  return gpio_->SetDirectionOutput(level ? 1 : 0) == 0 ? kPinOk : kPinFailed;
}

int GpioPins::GetPinLevel(int logicalPin) {
  if (logicalPin != kReaderPowerPin || !held_) return 0;
  // A failed read (-1) counts as 0.
  return gpio_->GetValue() == 1 ? 1 : 0;
}

std::unique_ptr<IPinAccess> MakePinAccess(const PowerMode& mode, const PowerHooks& hooks, std::string& error) {
  // Cleared first, so a returned access always comes with an empty error.
  error.clear();
  switch (mode.kind) {
    case PowerMode::Kind::Sim:
      // Both hooks are needed, because SwitchReader sets the level and then reads it back.
      if (!hooks.setSupply || !hooks.readSupply) {
        error = "--power sim needs the reader emulator";
        return nullptr;
      }
      return std::make_unique<SimPins>(hooks.setSupply, hooks.readSupply);
    case PowerMode::Kind::AlwaysOn:
      return std::make_unique<AlwaysOnPins>();
    case PowerMode::Kind::Slot:
      return std::make_unique<LinuxExpansionSlotPin>();
    case PowerMode::Kind::Gpio:
      return std::make_unique<GpioPins>(mode.chip, mode.line, std::make_unique<LibgpiodLine>());
  }
  // Reached only for a kind outside the enum, and then error is left empty.
  return nullptr;
}

std::unique_ptr<IPinAccess> MakePinAccess(const std::string& mode, const PowerHooks& hooks, std::string& error) {
  // The text overload parses first; text that does not parse gets its own reason here.
  if (const std::optional<PowerMode> parsed = ParsePowerMode(mode)) return MakePinAccess(*parsed, hooks, error);
  error = "--power takes sim, always-on, slot or gpio:CHIP:LINE, not '" + mode + "'";
  return nullptr;
}

}  // namespace device
