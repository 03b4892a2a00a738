/*
 * Passes every event on to the next sink and, from the connection events, keeps a status text. It
 * sends that text to systemd together with READY=1, watchdog keep-alives and STOPPING=1. Every
 * message goes through Tell, which adds a STATUS= line only when the text differs from the last
 * one sent, and sends nothing when there is nothing to say. A timerfd watched by the host drives
 * the keep-alives.
 */
#include "app/ServiceNotify.h"

#include <sys/timerfd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace app {

std::string ServiceStatusText(const std::string& reader, const std::optional<BrokerState>& broker) {
  std::string text = reader;
  if (!broker) return text;
  // A positive spool count wins over the connection flag, e.g. "Connected to /dev/ttyUSB0; MQTT
  // spooling 3".
  if (broker->spooled && *broker->spooled > 0) return text + "; MQTT spooling " + std::to_string(*broker->spooled);
  return text + (broker->connected ? "; MQTT connected" : "; MQTT broker not connected, events spooled");
}

std::unique_ptr<ServiceNotify> ServiceNotify::Open(fw::IHost& host, events::IEvents& next) {
  std::unique_ptr<platform::SystemdNotify> manager = platform::SystemdNotify::FromEnvironment();
  if (!manager) return nullptr;
  return std::make_unique<ServiceNotify>(host, next, std::move(manager));
}

ServiceNotify::ServiceNotify(fw::IHost& host, events::IEvents& next, std::unique_ptr<platform::SystemdNotify> manager)
    : host_(host), next_(next), manager_(std::move(manager)) {
  // The first STATUS= line, "Connecting to the reader", goes out before the watchdog's first
  // keep-alive.
  Tell({});
  StartWatchdog();
}

ServiceNotify::~ServiceNotify() {
  if (watchdog_) host_.UnwatchFd(watchdog_.Get());
}

void ServiceNotify::StartWatchdog() {
  const std::chrono::microseconds interval = manager_->WatchdogInterval();
  // A zero or negative interval means no watchdog was asked for, and no timer is made.
  if (interval.count() <= 0) return;
  watchdog_.Reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!watchdog_) {
    std::fprintf(stderr, "pelmor: no timer for the service watchdog (%s); the service manager will stop pelmor\n",
                 std::strerror(errno));
    return;
  }
  // The period is half the interval, so 30 s gives 15 s. A period of zero would disarm the timer,
  // hence the 1 ns floor below.
  const auto half = std::chrono::duration_cast<std::chrono::nanoseconds>(interval) / 2;
  timespec period{};
  period.tv_sec = static_cast<time_t>(half.count() / 1000000000);
  period.tv_nsec = static_cast<long>(half.count() % 1000000000);
  if (period.tv_sec == 0 && period.tv_nsec == 0) period.tv_nsec = 1;
  const itimerspec spec{period, period};
  ::timerfd_settime(watchdog_.Get(), 0, &spec, nullptr);
  host_.WatchFd(watchdog_.Get(), [this] { OnWatchdog(); });
  // The first keep-alive at once: the manager's count began when it started the program.
  Tell("WATCHDOG=1");
}

void ServiceNotify::OnWatchdog() {
  uint64_t expirations = 0;
  // Reading the expiration count empties the timerfd, so it is not readable again until the next
  // period.
  [[maybe_unused]] const ssize_t n = ::read(watchdog_.Get(), &expirations, sizeof expirations);
  Tell("WATCHDOG=1");
}

void ServiceNotify::Stopping() {
  if (stopping_) return;
  stopping_ = true;
  reader_ = "Stopping";
  Tell("STOPPING=1");
}

void ServiceNotify::SetPort(const std::string& port) {
  port_ = port;
  next_.SetPort(port);
}

void ServiceNotify::Emit(const std::string& event, const events::Fields& fields) {
  next_.Emit(event, fields);
  // Events still reach the next sink after Stopping; only the status stays at "Stopping".
  if (stopping_) return;
  std::string lines;
  if (event == "connected" || event == "reader_lost") {
    reader_ = event == "connected" ? "Connected to " + port_ : "Reader lost on " + port_ + ", waiting for it";
    // READY=1 goes only with the first connected or reader_lost event.
    if (!ready_) lines = "READY=1";
    ready_ = true;
  } else if (event == "disconnected") {
    reader_ = "Disconnected from " + port_;
  }
  Tell(std::move(lines));
}

void ServiceNotify::Tell(std::string lines) {
  const std::string status = ServiceStatusText(reader_, broker_ ? broker_() : std::nullopt);
  if (status != statusSaid_) {
    if (!lines.empty()) lines += '\n';
    lines += "STATUS=" + status;
    statusSaid_ = status;
  }
  if (lines.empty()) return;
  std::string error;
  if (manager_->Send(lines, error)) {
    failureSaid_ = false;
  } else if (!failureSaid_) {
    failureSaid_ = true;
    std::fprintf(stderr, "pelmor: the service manager is not told: %s\n", error.c_str());
  }
}

}  // namespace app
