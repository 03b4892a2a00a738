#include "app/ReaderReturn.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace app {
namespace {

bool Contains(const std::vector<std::string>& list, const std::string& s) {
  return !s.empty() && std::find(list.begin(), list.end(), s) != list.end();
}

bool SharesAName(const std::vector<std::string>& names, const std::vector<std::string>& others) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) { return Contains(others, name); });
}

bool IsPseudoTerminal(const std::string& node) { return node.starts_with("/dev/pts/") || node == "/dev/ptmx"; }

// USB ids as sysfs and udev write them, whatever the case of their hexadecimal digits.
bool SameId(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// What the device at a node says of itself.
struct DeviceAtNode {
  const std::vector<std::string>& byId;
  const std::string& serial;
  const std::string& vendorId;
  const std::string& productId;
};

// Whether the device found at the lost reader's node, or under a new number, is the reader.
bool IsTheReader(const ReaderIdentity& reader, const DeviceAtNode& device, bool sameNumber) {
  if (SharesAName(reader.byId, device.byId)) return true;
  const bool sameKind = !reader.vendorId.empty() && SameId(device.vendorId, reader.vendorId) &&
                        SameId(device.productId, reader.productId);
  const bool kindUnknown = reader.vendorId.empty() || device.vendorId.empty();
  if (!reader.serial.empty() && device.serial == reader.serial) return sameKind || kindUnknown;
  // The number alone, where neither has a serial number to tell two adapters of a kind apart.
  return sameNumber && sameKind && reader.serial.empty() && device.serial.empty();
}

}  // namespace

PathState LookAtPath(const std::string& path) {
  PathState state;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    state.link = LinkStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                           static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
  }
  std::error_code ec;
  const std::filesystem::path node = std::filesystem::canonical(path, ec);
  if (!ec) state.node = node.string();
  return state;
}

ReaderIdentity IdentifyReader(const std::string& path, const PathState& opened,
                              const std::vector<SerialDevice>& devices) {
  ReaderIdentity reader{path, opened.node, opened.link, {}, {}, {}, {}, false};
  for (const SerialDevice& d : devices) {
    if (d.path != opened.node && d.path != path && !Contains(d.byId, path)) continue;
    reader.byId = d.byId;
    if (d.IsUsb()) {
      reader.serial = d.serial;
      reader.vendorId = d.vendorId;
      reader.productId = d.productId;
    }
    break;
  }
  return reader;
}

std::optional<std::string> ReturningReaderPath(const ReaderIdentity& reader, const platform::DeviceEvent& event) {
  if (event.action != "add" || event.node.empty()) return std::nullopt;
  if (Contains(event.links, reader.path)) return reader.path;
  const bool sameNumber = event.node == reader.node || event.node == reader.path;
  if (IsPseudoTerminal(event.node)) return std::nullopt;
  if (!IsTheReader(reader, {event.links, event.serial, event.vendorId, event.productId}, sameNumber))
    return std::nullopt;
  return event.node == reader.path ? reader.path : event.node;
}

bool ReaderIsAt(const ReaderIdentity& reader, const PathState& now, const std::vector<SerialDevice>& devices) {
  // Where the path leads nowhere, trying it costs one failed open.
  if (now.node.empty() || reader.node.empty()) return true;
  if (Contains(reader.byId, reader.path)) return true;
  if (now.link && (now.link != reader.link || reader.pathGone)) return true;
  if (IsPseudoTerminal(now.node)) return false;
  for (const SerialDevice& d : devices) {
    if (d.path != now.node) continue;
    static const std::string kNone;
    const bool usb = d.IsUsb();
    return IsTheReader(reader, {d.byId, usb ? d.serial : kNone, usb ? d.vendorId : kNone, usb ? d.productId : kNone},
                       now.node == reader.node);
  }
  return false;
}

bool RetriesPort(const ReaderIdentity& reader, PortFailure lastOpenFailure) {
  const std::string& node = reader.node.empty() ? reader.path : reader.node;
  const bool pseudoTerminal = IsPseudoTerminal(node);
  // A name outside /dev that never led to a node (a link not made yet) is none of udev's.
  const bool udevName = node.starts_with("/dev/");
  return pseudoTerminal || !udevName || lastOpenFailure != PortFailure::NoDevice;
}

}  // namespace app
