#pragma once
// The serial devices of the machine as `--list-ports` shows them (the list itself is
// platform/linux/SerialDevices.h), and the choice of the reader's port when none is given.

#include <string>
#include <vector>

#include "platform/linux/SerialDevices.h"

namespace app {

using platform::ListSerialDevices;
using platform::SerialDevice;
using platform::SerialDeviceFolders;

// One line of `pelmor --list-ports`, without the line end: the device node, then what is known
// of it. Control characters from the device's own strings are shown as '?'.
std::string DescribeSerialDevice(const SerialDevice& device);

// The default device when neither --port nor PELMOR_PORT names one and no USB serial device
// is present.
inline constexpr const char* kFallbackPort = "/dev/ttyUSB0";

enum class PortSource { CommandLine, Environment, Remembered, FirstUsbDevice, Fallback, Emulator };

struct PortChoice {
  std::string device;
  PortSource source = PortSource::Fallback;
};

// The reader's port: --port, else the environment's PELMOR_PORT (null or empty: not set),
// else the port that last worked (remembered in pelmor.conf; empty: none), else the first USB
// serial device of the list, else kFallbackPort.
PortChoice ChoosePort(const std::string& commandLinePort, const char* environmentPort,
                      const std::string& rememberedPort, const std::vector<SerialDevice>& devices);

// How the port was found, in a few words for the user: "--port", "PELMOR_PORT" ...
std::string DescribePortSource(PortSource source);

}  // namespace app
