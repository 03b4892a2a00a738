#pragma once
// Commands to the reader over MQTT: what arrives on <prefix>/cmd/<name>, taken apart, checked
// and answered on <prefix>/cmd/result. It knows nothing of the reader; the program runs what
// Take lets through.
//
// A command's payload is empty or a JSON object whose only field is an optional "id" (a
// string or a number) that the answer repeats, so a caller can match answers to commands.
// Anything else, an unknown command name and a retained command (left on the broker, it
// would run again at every connect) are answered as errors and never run.
//
// QoS 1 delivers at least once: a broker may deliver a command again with the same packet
// id. A delivery is taken for a repeat, and neither run nor answered again, when the same
// packet id came with the same topic and payload among the last kRemembered commands of
// the connection. The memory starts afresh at each connect: the session is a clean one, so
// a broker never delivers the messages of an earlier connection again. A broker that gives
// a freed packet id to the next message at once would make two equal commands in a row look
// like one: a caller that sends equal commands gives each its own "id".

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace events {

class MqttCommands {
 public:
  static constexpr size_t kRemembered = 64;
  static constexpr size_t kMaxPayload = 1024;

  explicit MqttCommands(std::string prefix) : prefix_(std::move(prefix)) {}

  // The filter to subscribe to, and the topic of the answers.
  std::string Filter() const { return prefix_ + "/cmd/+"; }
  std::string ResultTopic() const { return prefix_ + "/cmd/result"; }

  struct Command {
    std::string name;    // "scan", "connect", "disconnect"; what came for an error
    std::string idJson;  // the payload's "id" as JSON; empty without one
    std::string error;   // why it is not run; empty: run it
  };
  // What to do with a message: nothing (not a command, one of the answers, a repeat), or a
  // command to run, or one to answer with its error.
  // connection: the message's connection (MqttPublisher::Message), whose packet ids are
  // remembered apart from those of the one before.
  std::optional<Command> Take(int mid, const std::string& topic, const std::string& payload, bool retained,
                              uint64_t connection);

  // {"cmd":..., "ok":..., "reason":...} with the command's "id" where it had one; reason is
  // empty when ok.
  static std::string Result(const Command& command, bool ok, const std::string& reason);

 private:
  struct Delivery {
    int mid;
    std::string topic;
    std::string payload;
    bool operator==(const Delivery&) const = default;
  };
  std::string prefix_;
  std::deque<Delivery> seen_;
  uint64_t connection_ = 0;
};

}  // namespace events
