/*
 * Builds the retained MQTT discovery configurations for one reader and keeps them current as
 * events arrive. DiscoveryNodeId derives one id that names both the configuration topics and the
 * device identifier. DiscoveryConfigs turns a DiscoveryDevice into three (topic, JSON payload)
 * pairs. DiscoveryOutput holds the device's fields and republishes the pairs through its retain
 * callback when the serial number or firmware changes, clearing the topics a new node id leaves
 * behind; it also keeps the reader's state topic retained.
 */
#include "events/HomeAssistant.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace events {

namespace {

using Json = nlohmann::ordered_json;

// Compact one-line JSON with keys in insertion order; invalid UTF-8 in a string, such as a
// reported firmware text, is replaced instead of throwing.
std::string Dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string DiscoveryNodeId(const std::string& prefix, const std::string& readerSerial) {
  std::string id = "pelmor_" + (readerSerial.empty() ? prefix : readerSerial);
  // Each byte outside the allowed set, including each byte of a multibyte character, becomes '_':
  // serial "A1:B2" ends the id as "A1_B2".
  for (char& c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) c = '_';
  }
  return id;
}

std::vector<std::pair<std::string, std::string>> DiscoveryConfigs(const std::string& discoveryPrefix,
                                                                  const std::string& prefix,
                                                                  const DiscoveryDevice& device) {
  const std::string id = DiscoveryNodeId(prefix, device.readerSerial);
  // The same device object goes into all three configurations; model and serial_number are left
  // out while unknown rather than sent empty.
  Json dev{{"identifiers", Json::array({id})}, {"name", "pelmor " + prefix}};
  if (!device.firmware.empty()) dev["model"] = device.firmware;
  dev["sw_version"] = device.swVersion;
  if (!device.readerSerial.empty()) dev["serial_number"] = device.readerSerial;
  const std::string tagTopic = prefix + "/tag";
  const std::string codeTemplate = "{{ value_json.code }}";
  // Only the two sensors get availability fields; the tag scanner configuration below carries the
  // device alone.
  auto available = [&](Json config) {
    config["availability_topic"] = prefix + "/status";
    config["payload_available"] = "online";
    config["payload_not_available"] = "offline";
    config["device"] = dev;
    return config;
  };
  // Every topic embeds the node id, so a new serial number gives a wholly new set of topics.
  return {
      {discoveryPrefix + "/tag/" + id + "/config",
       Dump(Json{{"topic", tagTopic}, {"value_template", codeTemplate}, {"device", dev}})},
      {discoveryPrefix + "/sensor/" + id + "/last_tag/config",
       Dump(available(
           Json{{"name", "Last tag"},
                {"unique_id", id + "_last_tag"},
                {"object_id", id + "_last_tag"},
                {"icon", "mdi:tag"},
                {"state_topic", tagTopic},
                {"value_template", codeTemplate},
                {"json_attributes_topic", tagTopic},
                {"json_attributes_template", "{{ {'type': value_json.type, 'time': value_json.time} | tojson }}"}}))},
      {discoveryPrefix + "/binary_sensor/" + id + "/reader/config",
       Dump(available(Json{{"name", "Reader"},
                           {"unique_id", id + "_reader"},
                           {"object_id", id + "_reader"},
                           {"device_class", "connectivity"},
                           {"state_topic", prefix + "/reader"},
                           {"value_template", "{{ 'ON' if value == 'connected' else 'OFF' }}"}}))},
  };
}

DiscoveryOutput::DiscoveryOutput(std::string discoveryPrefix, std::string prefix, std::string swVersion,
                                 std::function<std::string(const std::string&)> serialOf, Retain retain,
                                 const std::string& port)
    : discoveryPrefix_(std::move(discoveryPrefix)),
      prefix_(std::move(prefix)),
      serialOf_(std::move(serialOf)),
      retain_(std::move(retain)) {
  device_.swVersion = std::move(swVersion);
  // The serial comes from the port given here, before any event; the state starts as
  // "disconnected" and the configurations go out at once.
  device_.readerSerial = serialOf_(port);
  retain_(prefix_ + "/reader", "disconnected");
  Publish();
}

void DiscoveryOutput::Write(const Event& event) {
  if (event.name == "connected") {
    retain_(prefix_ + "/reader", "connected");
    const std::string serial = serialOf_(event.port);
    // A reader under a new port with the same serial keeps the device and its firmware; only a
    // changed serial, to or from empty included, republishes.
    if (serial != device_.readerSerial) {
      device_.readerSerial = serial;
      device_.firmware.clear();  // another reader: its own comes with its version
      Publish();
    }
  } else if (event.name == "reader_lost") {
    retain_(prefix_ + "/reader", "lost");
  } else if (event.name == "disconnected") {
    retain_(prefix_ + "/reader", "disconnected");
  } else if (event.name == "version") {
    const std::string firmware = event.Text("firmware");
    if (firmware != device_.firmware) {
      device_.firmware = firmware;
      Publish();
    }
  }
}

// Retains every current configuration first, then an empty retained payload, which makes the
// broker delete the retained message, for each earlier topic missing from the new set. With an
// unchanged node id the sets are equal and nothing is cleared; serial X replaced by Y clears the
// three X topics after the Y ones are out.
void DiscoveryOutput::Publish() {
  std::vector<std::string> topics;
  for (const auto& [topic, payload] : DiscoveryConfigs(discoveryPrefix_, prefix_, device_)) {
    retain_(topic, payload);
    topics.push_back(topic);
  }
  // A device given up (another reader) leaves no entities behind in Home Assistant.
  for (const std::string& old : topics_)
    if (std::find(topics.begin(), topics.end(), old) == topics.end()) retain_(old, "");
  topics_ = std::move(topics);
}

}  // namespace events
