#include "platform/linux/SerialDevices.h"

#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "platform/UniquePtr.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Sysfs attributes are one short line; a page is the most the kernel gives for one.
constexpr size_t kMaxAttribute = 4096;
// From the tty's device up to the USB device: a USB serial adapter's port sits two levels
// below it (device, interface, port), a USB modem's interface one level.
constexpr int kUsbLevelsUp = 3;

// The text of a sysfs attribute without its line end; empty when it cannot be read.
std::string ReadAttribute(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text(kMaxAttribute, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Name order with runs of digits compared by value, so that ttyUSB2 comes before ttyUSB10.
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      size_t ei = i;
      size_t ej = j;
      while (ei < a.size() && IsDigit(a[ei])) ++ei;
      while (ej < b.size() && IsDigit(b[ej])) ++ej;
      // Leading zeros do not change the value; compare the significant digits.
      size_t si = i;
      size_t sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      if (ei - si != ej - sj) return ei - si < ej - sj;
      const int c = a.compare(si, ei - si, b, sj, ej - sj);
      if (c != 0) return c < 0;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

// Newer kernels put a controller and a port device of the bus "serial-base" between a
// serial core tty and the hardware; the hardware device lies above them.
constexpr int kSerialBaseLevels = 2;

std::string Subsystem(const fs::path& device) {
  std::error_code ec;
  const fs::path bus = fs::canonical(device / "subsystem", ec);
  return ec ? std::string() : bus.filename().string();
}

fs::path HardwareDevice(const fs::path& device) {
  fs::path p = device;
  for (int level = 0; level < kSerialBaseLevels && Subsystem(p) == "serial-base"; ++level) p = p.parent_path();
  return p;
}

// A standard serial port slot without a UART: the serial core reports type 0 for it, and the
// slots the 8250 driver keeps in reserve all hang on its one platform device.
bool IsEmptyPortSlot(const fs::path& ttyFolder, const fs::path& hardware) {
  return ReadAttribute(ttyFolder / "type") == "0" || hardware.filename() == "serial8250";
}

// Fills in the USB device's identity when the tty's device lies below one.
void ReadUsbIdentity(const fs::path& device, SerialDevice& out) {
  fs::path p = device;
  for (int level = 0; level <= kUsbLevelsUp; ++level) {
    std::error_code ec;
    if (fs::is_regular_file(p / "idVendor", ec)) {
      out.bus = "usb";
      out.vendorId = ReadAttribute(p / "idVendor");
      out.productId = ReadAttribute(p / "idProduct");
      out.manufacturer = ReadAttribute(p / "manufacturer");
      out.product = ReadAttribute(p / "product");
      out.serial = UdevSerial(ReadAttribute(p / "serial"));
      return;
    }
    if (!p.has_parent_path() || p.parent_path() == p) return;
    p = p.parent_path();
  }
}

// The links of /dev/serial/by-id, by the kernel name they lead to.
std::map<std::string, std::vector<std::string>> ReadByIdLinks(const fs::path& folder) {
  std::map<std::string, std::vector<std::string>> links;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code linkError;
    const fs::path target = fs::read_symlink(it->path(), linkError);
    if (linkError || target.filename().empty()) continue;
    links[target.filename().string()].push_back(it->path().string());
  }
  for (auto& [name, list] : links) std::sort(list.begin(), list.end());
  return links;
}

// udev's database of devices: there while the udev daemon runs or has run.
constexpr const char* kUdevDatabase = "/run/udev/data";
constexpr const char* kByIdFolder = "/dev/serial/by-id/";

// The tty whose class folder is ttyFolder, its node under dev; none where it stands for no
// hardware.
std::optional<SerialDevice> DescribeTty(const fs::path& ttyFolder, const fs::path& dev) {
  std::error_code deviceError;
  const fs::path device = fs::canonical(ttyFolder / "device", deviceError);
  if (deviceError) return std::nullopt;  // a console or a pseudo-terminal: nothing behind it
  const fs::path hardware = HardwareDevice(device);
  if (IsEmptyPortSlot(ttyFolder, hardware)) return std::nullopt;
  SerialDevice d;
  d.name = ttyFolder.filename().string();
  d.path = (dev / d.name).string();
  d.bus = Subsystem(hardware);
  ReadUsbIdentity(hardware, d);
  return d;
}

void SortByName(std::vector<SerialDevice>& devices) {
  std::sort(devices.begin(), devices.end(),
            [](const SerialDevice& a, const SerialDevice& b) { return NaturalLess(a.name, b.name); });
}

std::vector<std::string> Links(const UdevProperty& property) {
  std::vector<std::string> links;
  const char* text = property("DEVLINKS");
  std::istringstream in(text ? text : "");
  for (std::string link; in >> link;) links.push_back(link);
  return links;
}

std::string Text(const char* s) { return s ? s : ""; }

bool IsUdevLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("#+-.:=@_").find(c) != std::string_view::npos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string UdevSerial(const std::string& usbSerial) {
  for (const char c : usbSerial) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7F || c == ',') return {};
  }
  std::string out;
  bool blank = false;
  for (const char c : usbSerial) {
    if (IsBlank(c)) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += '_';
    blank = false;
    out += IsUdevLetter(c) ? c : '_';
  }
  return out;
}

void ReadUdevIdentity(const UdevProperty& property, DeviceEvent& identity) {
  identity.serial = Text(property("ID_SERIAL_SHORT"));
  identity.vendorId = Text(property("ID_VENDOR_ID"));
  identity.productId = Text(property("ID_MODEL_ID"));
  identity.links = Links(property);
}

void ReadUdevIdentity(const UdevProperty& property, SerialDevice& device) {
  DeviceEvent identity;
  ReadUdevIdentity(property, identity);
  device.serial = identity.serial;
  device.vendorId = identity.vendorId;
  device.productId = identity.productId;
  device.byId.clear();
  for (const std::string& link : identity.links)
    if (link.starts_with(kByIdFolder)) device.byId.push_back(link);
  std::sort(device.byId.begin(), device.byId.end());
}

std::vector<SerialDevice> ListSerialDevices(const SerialDeviceFolders& folders) {
  std::vector<SerialDevice> devices;
  std::error_code ec;
  for (fs::directory_iterator it(folders.sysClassTty, ec), end; !ec && it != end; it.increment(ec)) {
    if (std::optional<SerialDevice> d = DescribeTty(it->path(), folders.dev)) devices.push_back(std::move(*d));
  }
  const auto links = ReadByIdLinks(folders.byId);
  for (SerialDevice& d : devices) {
    auto found = links.find(d.name);
    if (found != links.end()) d.byId = found->second;
  }
  SortByName(devices);
  return devices;
}

std::vector<SerialDevice> ListSerialDevices() {
  const SerialDeviceFolders folders;
  if (::access(kUdevDatabase, F_OK) != 0) return ListSerialDevices(folders);
  UniquePtr<udev, udev_unref> context(udev_new());
  UniquePtr<udev_enumerate, udev_enumerate_unref> list(context ? udev_enumerate_new(context.get()) : nullptr);
  if (!list || udev_enumerate_add_match_subsystem(list.get(), "tty") < 0 || udev_enumerate_scan_devices(list.get()) < 0)
    return ListSerialDevices(folders);
  const auto byId = ReadByIdLinks(folders.byId);
  std::vector<SerialDevice> devices;
  for (udev_list_entry* entry = udev_enumerate_get_list_entry(list.get()); entry;
       entry = udev_list_entry_get_next(entry)) {
    UniquePtr<udev_device, udev_device_unref> device(
        udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    if (!device) continue;
    std::optional<SerialDevice> d = DescribeTty(udev_list_entry_get_name(entry), folders.dev);
    if (!d) continue;
    const char* node = udev_device_get_devnode(device.get());
    if (node) d->path = node;
    if (udev_device_get_is_initialized(device.get())) {
      ReadUdevIdentity([&device](const char* name) { return udev_device_get_property_value(device.get(), name); }, *d);
    } else if (auto found = byId.find(d->name); found != byId.end()) {
      // Not handled by udev yet: its links, if any, are where udev puts them.
      d->byId = found->second;
    }
    devices.push_back(std::move(*d));
  }
  SortByName(devices);
  return devices;
}

}  // namespace platform
