#pragma once
// The host's descriptor watching as the event outputs take it, for a benchmark that runs the
// MQTT publisher in the main window's loop.

#include <functional>

#include "events/EventStream.h"
#include "framework/Dialog.h"

namespace bench {

inline events::FdWatch LoopWatch(fw::IHost& host) {
  return {[&host](int fd, std::function<void()> cb) { host.WatchFd(fd, std::move(cb)); },
          [&host](int fd) { host.UnwatchFd(fd); },
          [&host](int fd, std::function<void()> cb) { host.WatchFdWritable(fd, std::move(cb)); },
          [&host](int fd) { host.UnwatchFdWritable(fd); }};
}

}  // namespace bench
