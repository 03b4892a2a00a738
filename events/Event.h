#pragma once
// One event as the stream hands it to every output: a value with its name, its time, its
// number, the reader's port and its own fields. Only the outputs that send text (the JSON
// lines, MQTT) turn it into JSON; the others read the fields they need.

#include <chrono>
#include <cstdint>
#include <string>

#include "events/Events.h"

namespace events {

struct Event {
  std::string name;  // "tag", "connected", ...
  std::chrono::system_clock::time_point time;
  uint64_t seq = 0;
  std::string port;
  Fields fields;

  // The text of a field; empty where the event has no such field or it is no text.
  std::string Text(const std::string& field) const;
};

// The time as the events write it: "2026-12-10T07:05:09.123Z".
std::string IsoTime(std::chrono::system_clock::time_point t);

// The event as one JSON object without a line end: "time", "seq", "port" and "event", then
// its own fields in their order. Reader bytes that are no UTF-8 are written as U+FFFD.
std::string JsonLine(const Event& event);

// Where the events go: a file, the scan history, the MQTT spool. An output never blocks the
// loop; its failures go to the report it was made with.
class IEventOutput {
 public:
  virtual ~IEventOutput() = default;
  virtual void Write(const Event& event) = 0;
};

}  // namespace events
