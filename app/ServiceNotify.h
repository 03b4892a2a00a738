#pragma once
// The program as a systemd service (Type=notify): the manager hears READY=1 once the
// reader's port is open and the start-up chain has begun (or, the reader lost, the program
// waits for it), a STATUS= line whenever the reader's or the broker's state changes, the
// watchdog's WATCHDOG=1 from the message loop at half the interval the manager asked for, so
// a loop that hangs gets the program restarted, and STOPPING=1 on the way out. It learns the
// reader's state from the events, which it passes on unchanged.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "events/Events.h"
#include "framework/Dialog.h"
#include "platform/linux/SystemdNotify.h"
#include "platform/UniqueFd.h"

namespace app {

// What the MQTT client tells of itself.
struct BrokerState {
  bool connected = false;
  // The events waiting in the spool for the broker, where the client counts them.
  std::optional<size_t> spooled;
};

// The status line of `systemctl status`: the reader's state, then the broker's, if any.
std::string ServiceStatusText(const std::string& reader, const std::optional<BrokerState>& broker);

class ServiceNotify final : public events::IEvents {
 public:
  using BrokerSource = std::function<std::optional<BrokerState>()>;

  // Null when the program does not run as a notify service (no NOTIFY_SOCKET).
  static std::unique_ptr<ServiceNotify> Open(fw::IHost& host, events::IEvents& next);
  ServiceNotify(fw::IHost& host, events::IEvents& next, std::unique_ptr<platform::SystemdNotify> manager);
  ~ServiceNotify() override;
  ServiceNotify(const ServiceNotify&) = delete;
  ServiceNotify& operator=(const ServiceNotify&) = delete;

  // The MQTT client's state, asked at every event and every turn of the watchdog; nullopt
  // while there is no client.
  void SetBroker(BrokerSource broker) { broker_ = std::move(broker); }
  // STOPPING=1, once.
  void Stopping();

  void Emit(const std::string& event, const events::Fields& fields) override;
  void SetPort(const std::string& port) override;

 private:
  void StartWatchdog();
  void OnWatchdog();
  // Sends the lines given, with a STATUS= line when the status has changed.
  void Tell(std::string lines);

  fw::IHost& host_;
  events::IEvents& next_;
  std::unique_ptr<platform::SystemdNotify> manager_;
  platform::UniqueFd watchdog_;
  BrokerSource broker_;
  std::string port_;
  std::string reader_ = "Connecting to the reader";
  std::string statusSaid_;
  bool ready_ = false;
  bool stopping_ = false;
  bool failureSaid_ = false;
};

}  // namespace app
