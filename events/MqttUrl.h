#pragma once
// The broker to publish to: mqtt://[user[:password]@]host[:port]/topic-prefix, or mqtts://
// for TLS with the system's certificate authorities.

#include <optional>
#include <string>

namespace events {

struct MqttUrl {
  bool tls = false;
  std::string user, password;  // empty: none
  std::string host;
  int port = 0;
  std::string prefix;  // the topics are prefix/event

  // Null with the reason in error for anything else. User and password may hold
  // %-escapes (%40 for '@'). The prefix must make valid topics: no wildcard, UTF-8 as MQTT
  // takes it (no control characters, no non-characters), within 65,535 bytes with the
  // longest event name.
  static std::optional<MqttUrl> Parse(const std::string& text, std::string& error);
  // Whether a prefix makes valid topics with the program's levels below it (the rule of the
  // URL's prefix above, also for Home Assistant's discovery prefix).
  static bool IsTopicPrefix(const std::string& prefix);
  // The text with its password, if it has one, as "***": for every message that shows it.
  static std::string Masked(const std::string& text);
};

}  // namespace events
