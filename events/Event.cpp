/*
 * Builds the text forms of an event: Text finds a field's string value, IsoTime writes a UTC time
 * with milliseconds, and JsonLine puts both into one ordered JSON object.
 */
#include "events/Event.h"

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

namespace events {

std::string Event::Text(const std::string& field) const {
  // A field given twice holds its last value, as in the JSON object.
  const std::string* text = nullptr;
  // The last field with this key decides, so if it holds no text the result is empty even when an
  // earlier one did.
  for (const auto& [key, value] : fields)
    if (key == field) text = std::get_if<std::string>(&value);
  return text ? *text : std::string();
}

std::string IsoTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  // For example, 1500 ms gives second 1 and the suffix ".500Z".
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(ms % 1000));
  return std::string(text, n) + millis;
}

std::string JsonLine(const Event& event) {
  nlohmann::ordered_json j;
  j["time"] = IsoTime(event.time);
  j["seq"] = event.seq;
  j["port"] = event.port;
  j["event"] = event.name;
  // A field named like a fixed key replaces that key's value where it already stands.
  for (const auto& [name, value] : event.fields) std::visit([&j, &name = name](const auto& v) { j[name] = v; }, value);
  // Indent -1 keeps the object on one line.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace events
