#pragma once
// The service manager's notification socket: readiness, status lines, the watchdog's
// keep-alive and the stop, through libsystemd's sd_notify. Only a program that systemd
// started as a notify service (Type=notify) finds NOTIFY_SOCKET in its environment; without
// it there is nothing to tell and nobody to tell it to.

#include <chrono>
#include <memory>
#include <string>

namespace platform {

class SystemdNotify {
 public:
  // Null when NOTIFY_SOCKET is not set.
  static std::unique_ptr<SystemdNotify> FromEnvironment();

  // How often the manager wants to hear from the program at the least (WATCHDOG_USEC, when
  // WATCHDOG_PID is this process or unset); zero when it keeps no watchdog for it.
  std::chrono::microseconds WatchdogInterval() const;
  // Sends one message of "NAME=value" lines. False with the reason when it could not go.
  bool Send(const std::string& message, std::string& error);

 private:
  SystemdNotify() = default;
};

}  // namespace platform
