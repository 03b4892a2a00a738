/*
 * Formats serial devices for --list-ports. Also picks the reader's port from the command line, the
 * environment, the configuration or the device list, in that order of precedence.
 */
#include "app/SerialDevices.h"

namespace app {
namespace {

// Device strings come from the device's own firmware; a terminal must not take them as
// control sequences.
std::string Printable(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above pass, so UTF-8 names stay readable; only C0 controls and DEL become
    // '?'.
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

}  // namespace

std::string DescribeSerialDevice(const SerialDevice& device) {
  std::vector<std::string> parts{Printable(device.path)};
  if (device.IsUsb()) {
    std::string usb = "usb";
    // A device with only a product ID still shows the colon, as "usb :" followed by the ID.
    if (!device.vendorId.empty() || !device.productId.empty())
      usb += " " + Printable(device.vendorId) + ":" + Printable(device.productId);
    parts.push_back(usb);
    std::string names = Printable(device.manufacturer);
    if (!device.product.empty()) names += (names.empty() ? "" : " ") + Printable(device.product);
    if (!names.empty()) parts.push_back(names);
    if (!device.serial.empty()) parts.push_back("serial " + Printable(device.serial));
  } else if (!device.bus.empty()) {
    parts.push_back(Printable(device.bus));
  }
  for (const std::string& link : device.byId) parts.push_back(Printable(link));

  std::string line;
  // Parts are joined by two spaces, e.g. "/dev/ttyUSB0  usb 1a2b:3c4d  Maker Cable  serial X1",
  // followed by the by-id links.
  for (const std::string& part : parts) line += (line.empty() ? "" : "  ") + part;
  return line;
}

PortChoice ChoosePort(const std::string& commandLinePort, const char* environmentPort,
                      const std::string& rememberedPort, const std::vector<SerialDevice>& devices) {
  if (!commandLinePort.empty()) return {commandLinePort, PortSource::CommandLine};
  if (environmentPort && *environmentPort) return {environmentPort, PortSource::Environment};
  if (!rememberedPort.empty()) return {rememberedPort, PortSource::Remembered};
  // Devices are taken in list order and non-USB ones are skipped. With devices ttyS0 then ttyACM0
  // and nothing else set, ttyACM0 is chosen.
  for (const SerialDevice& d : devices)
    if (d.IsUsb()) return {d.path, PortSource::FirstUsbDevice};
  return {kFallbackPort, PortSource::Fallback};
}

std::string DescribePortSource(PortSource source) {
  switch (source) {
    case PortSource::CommandLine:
      return "--port";
    case PortSource::Environment:
      return "PELMOR_PORT";
    case PortSource::Remembered:
      return "the port that last worked, from pelmor.conf";
    case PortSource::FirstUsbDevice:
      return "the first USB serial device";
    case PortSource::Fallback:
      return "the default, as no USB serial device is present";
    case PortSource::Emulator:
      return "the built-in emulator";
  }
  // Reached only for a value outside the enumerators.
  return {};
}

}  // namespace app
