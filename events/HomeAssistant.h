#pragma once
// Home Assistant's MQTT discovery: retained configurations under the discovery prefix that
// make the reader a device of Home Assistant's with no YAML: a tag scanner (the reads in its
// tag list), a sensor with the last code (its type and time as attributes) and a
// connectivity sensor for the reader, the sensors available while <prefix>/status says
// "online". The reader's state is kept as a retained <prefix>/reader: "connected", "lost"
// or "disconnected".

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "events/Event.h"

namespace events {

struct DiscoveryDevice {
  std::string readerSerial;  // the USB serial number; empty where there is none
  std::string firmware;      // as the reader reported it; empty before that
  std::string swVersion;     // pelmor's
};

// The node id of the device's configurations and its identifier: from the reader's USB
// serial number where it has one, else from the topic prefix; only letters, digits, '_' and
// '-' as the discovery topics take them.
std::string DiscoveryNodeId(const std::string& prefix, const std::string& readerSerial);

// The retained configurations, (topic, JSON payload) in order.
std::vector<std::pair<std::string, std::string>> DiscoveryConfigs(const std::string& discoveryPrefix,
                                                                  const std::string& prefix,
                                                                  const DiscoveryDevice& device);

// Keeps the configurations and the reader's state retained through retain(topic, payload):
// the device follows the events ("connected" a reader with another serial number,
// "version" its firmware), and the configurations of a node id given up are removed.
class DiscoveryOutput final : public IEventOutput {
 public:
  using Retain = std::function<void(const std::string& topic, const std::string& payload)>;
  // serialOf: the USB serial number of the reader at a port, empty where it has none.
  DiscoveryOutput(std::string discoveryPrefix, std::string prefix, std::string swVersion,
                  std::function<std::string(const std::string& port)> serialOf, Retain retain, const std::string& port);
  void Write(const Event& event) override;

 private:
  void Publish();

  std::string discoveryPrefix_;
  std::string prefix_;
  std::function<std::string(const std::string&)> serialOf_;
  Retain retain_;
  DiscoveryDevice device_;
  std::vector<std::string> topics_;  // the configurations published
};

}  // namespace events
