/*
 * Filters and checks the messages that arrive as commands, and builds their JSON answers. Take
 * checks in a fixed order: topic prefix, the answers' own topic, repeat detection, then retained
 * flag, size, payload shape and name. A repeat yields nothing, while each later failure yields a
 * Command carrying an error, so it is still answered. Result renders any Command, run or refused,
 * as one answer line.
 */
#include "events/MqttCommands.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace events {

namespace {

constexpr const char* kCommands[] = {"scan", "connect", "disconnect"};

}  // namespace

std::optional<MqttCommands::Command> MqttCommands::Take(int mid, const std::string& topic, const std::string& payload,
                                                        bool retained, uint64_t connection) {
  const std::string start = prefix_ + "/cmd/";
  if (!topic.starts_with(start)) return std::nullopt;
  Command command{topic.substr(start.size()), {}, {}};
  // The answers come back on the same filter.
  if (command.name == "result") return std::nullopt;
  // A new connection number empties the memory before this message is looked up, so packet ids the
  // broker reuses after a reconnect are not taken for repeats.
  if (connection != connection_) {
    connection_ = connection;
    seen_.clear();
  }
  // QoS 0 is delivered at most once and carries no packet id.
  if (mid != 0) {
    const Delivery delivery{mid, topic, payload};
    // A repeat needs packet id, topic and payload all equal; once 65 are held the oldest goes.
    if (std::find(seen_.begin(), seen_.end(), delivery) != seen_.end()) return std::nullopt;
    seen_.push_back(delivery);
    if (seen_.size() > kRemembered) seen_.pop_front();
  }

  // Checked after repeat detection, so a retained command the broker delivers again is answered
  // only once.
  if (retained) {
    command.error = "a retained command is not run";
    return command;
  }
  if (payload.size() > kMaxPayload) {
    command.error = "a payload over " + std::to_string(kMaxPayload) + " bytes";
    return command;
  }
  if (!payload.empty()) {
    // Parsed without exceptions: malformed JSON gives a discarded value, which is no object and
    // fails the check below.
    const nlohmann::json body = nlohmann::json::parse(payload, nullptr, false);
    if (!body.is_object()) {
      command.error = "the payload is neither empty nor a JSON object";
      return command;
    }
    for (const auto& [key, value] : body.items()) {
      if (key != "id") {
        command.error = "unknown field '" + key + "'; a command takes only \"id\"";
        return command;
      }
      if (!value.is_string() && !value.is_number()) {
        command.error = "\"id\" is neither a string nor a number";
        return command;
      }
      // The id keeps its JSON form: 7 stays "7", a string keeps its quotes.
      command.idJson = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  // The name is checked last, so a bad payload is reported first; an unknown name stays as
  // received for the answer.
  if (std::find(std::begin(kCommands), std::end(kCommands), command.name) == std::end(kCommands))
    command.error = "unknown command; the commands are scan, connect and disconnect";
  return command;
}

std::string MqttCommands::Result(const Command& command, bool ok, const std::string& reason) {
  nlohmann::ordered_json result;
  result["cmd"] = command.name;
  // idJson was written by dump in Take, so the id comes back as the same string or number.
  if (!command.idJson.empty()) result["id"] = nlohmann::ordered_json::parse(command.idJson);
  result["ok"] = ok;
  result["reason"] = reason;
  // A topic level that is no valid UTF-8 came from a broker that let it through.
  return result.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace events
