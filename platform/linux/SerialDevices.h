#pragma once
// The serial devices of the machine and what each says of itself, read one way for the
// listing (--list-ports, the port dialog) and for the device watch: from udev's database,
// with the properties the udev monitor reports (ID_SERIAL_SHORT, ID_VENDOR_ID, ID_MODEL_ID,
// DEVLINKS), so that a reader is told by the same serial string wherever it is seen. Where
// udev keeps no database (a container, a minimal system) the kernel's sysfs stands in, its
// serial number written as udev writes it.
//
// The folders are parameters so that tests can lay out a tree of their own; nothing here
// opens a device.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/DeviceWatch.h"

namespace platform {

struct SerialDevice {
  std::string name;  // the kernel's name, "ttyUSB0"
  std::string path;  // the device node, "/dev/ttyUSB0"
  // "usb" for a device on a USB adapter or a USB modem interface, otherwise the subsystem of
  // the device behind the tty ("pnp", "platform", "pci", "amba" ...).
  std::string bus;
  // Of the USB device; empty where the device does not say.
  std::string vendorId;  // four hexadecimal digits
  std::string productId;
  std::string manufacturer;
  std::string product;
  std::string serial;  // as udev's ID_SERIAL_SHORT gives it
  // The stable names in /dev/serial/by-id that lead to this device, sorted.
  std::vector<std::string> byId;

  bool IsUsb() const { return bus == "usb"; }
};

struct SerialDeviceFolders {
  std::filesystem::path sysClassTty = "/sys/class/tty";
  std::filesystem::path dev = "/dev";
  std::filesystem::path byId = "/dev/serial/by-id";
};

// The ttys that stand for hardware, in name order with numbers compared as numbers (ttyS2
// before ttyS10). A tty with no device behind it (consoles, pseudo-terminals) is left out, and
// so is a standard serial port slot with no UART (the kernel keeps ttyS0 to ttyS31 whether a
// port is there or not). A folder that cannot be read gives an empty list. Where udev has a
// device in its database, its identity is udev's.
std::vector<SerialDevice> ListSerialDevices();
// From a sysfs tree alone, as without udev.
std::vector<SerialDevice> ListSerialDevices(const SerialDeviceFolders& folders);

// The USB device's serial string as udev gives it in ID_SERIAL_SHORT: blanks at either end
// dropped, a run of blanks inside as one '_', any character but letters, digits and
// "#+-.:=@_" as '_'; empty where the string holds control characters, bytes beyond ASCII or
// a comma, for which udev gives no serial at all.
std::string UdevSerial(const std::string& usbSerial);

// A device's property in udev's database by name ("ID_SERIAL_SHORT"); null where it has none.
using UdevProperty = std::function<const char*(const char* name)>;

// What a device's udev properties say of it, the one reading of them for the listing and
// the monitor: its serial, vendor and product and its links (DEVLINKS).
void ReadUdevIdentity(const UdevProperty& property, DeviceEvent& identity);
// The same into a listed device, whose byId keeps the links under /dev/serial/by-id.
void ReadUdevIdentity(const UdevProperty& property, SerialDevice& device);

}  // namespace platform
