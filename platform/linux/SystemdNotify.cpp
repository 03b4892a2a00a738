/*
 * Gives an object only when NOTIFY_SOCKET is set and non-empty; its calls pass straight to
 * libsystemd, WatchdogInterval reporting zero when sd_watchdog_enabled finds no watchdog or fails,
 * and Send turning sd_notify's result into true or a reason.
 */
#include "platform/linux/SystemdNotify.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <cstring>

namespace platform {

std::unique_ptr<SystemdNotify> SystemdNotify::FromEnvironment() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  if (!socket || !*socket) return nullptr;
  return std::unique_ptr<SystemdNotify>(new SystemdNotify);
}

std::chrono::microseconds SystemdNotify::WatchdogInterval() const {
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0) return std::chrono::microseconds{0};
  return std::chrono::microseconds{static_cast<std::chrono::microseconds::rep>(usec)};
}

bool SystemdNotify::Send(const std::string& message, std::string& error) {
  // NOTIFY_SOCKET stays in the environment: the program tells the manager until it ends.
  const int r = sd_notify(0, message.c_str());
  if (r > 0) return true;
  // A negative result is a negated errno.
  error = r == 0 ? "NOTIFY_SOCKET is not set" : std::strerror(-r);
  return false;
}

}  // namespace platform
