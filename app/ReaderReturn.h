#pragma once
// Telling the lost reader among the serial devices that come: by its path, its stable names
// in /dev/serial/by-id, its USB serial number, or its device node together with the USB
// vendor and product. A node number alone is given to whatever comes next (a pseudo-terminal's
// to the next terminal window opened), so it never tells the reader by itself.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/PortProblem.h"
#include "app/SerialDevices.h"
#include "platform/DeviceWatch.h"

namespace app {

// A symbolic link as the file system knows it: made anew, it reads differently, also where
// the new one got the number of the old one.
struct LinkStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t changedNs = 0;
  friend bool operator==(const LinkStamp&, const LinkStamp&) = default;
};

// What a name leads to at one moment.
struct PathState {
  std::string node;                 // the device node it leads to; empty when it leads nowhere
  std::optional<LinkStamp> link{};  // the name itself, when it is a symbolic link
};

// Looks at the name in the file system.
PathState LookAtPath(const std::string& path);

struct ReaderIdentity {
  std::string path;               // as the program opens it: a node or a link to one
  std::string node;               // the node the path led to when it was opened; may be empty
  std::optional<LinkStamp> link;  // the path itself then, when it was a link
  std::vector<std::string> byId;  // the node's names in /dev/serial/by-id
  std::string serial;             // the USB serial number; empty where there is none
  std::string vendorId;           // of the USB device; empty where it is none
  std::string productId;
  // The path was found missing while the reader was lost: a link there now was made anew.
  bool pathGone = false;
};

// What is known of the reader opened by `path`, which then was as `opened` says, from the
// devices present.
ReaderIdentity IdentifyReader(const std::string& path, const PathState& opened,
                              const std::vector<SerialDevice>& devices);

// The path to open when the event is the reader coming back: its own path where udev made it
// for the device that came (a by-id name, a link of a udev rule), else the event's node when
// it is the same adapter (the same by-id name or USB serial number, also under a new number),
// or the same node number with the same USB vendor and product and no serial number to tell
// them apart. Nothing for any other event.
std::optional<std::string> ReturningReaderPath(const ReaderIdentity& reader, const platform::DeviceEvent& event);

// Whether the reader's path, which is now as `now` says, may be tried again for the lost
// reader: a reader never opened is wherever its path leads, and a path that leads nowhere
// only fails to open; else where the path is one of its by-id names, or a link made anew
// (another link than the one opened, or one that was gone meanwhile, see pathGone),
// or where its node holds the same USB device as ReturningReaderPath tells it. A
// pseudo-terminal's node number is never enough.
bool ReaderIsAt(const ReaderIdentity& reader, const PathState& now, const std::vector<SerialDevice>& devices);

// Whether the lost reader is looked for by trying its port even where udev runs: udev
// announces a device once, when it comes, and never a pseudo-terminal (an emulator, a serial
// line over the network), nor a name outside /dev that never led to a device node. A device
// that is there but could not be opened (held by a modem manager probing the new adapter,
// or by another program) is not announced again either.
bool RetriesPort(const ReaderIdentity& reader, PortFailure lastOpenFailure);

}  // namespace app
