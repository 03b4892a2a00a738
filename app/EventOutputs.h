#pragma once
// Where the events go: --events (JSON lines), the scan history and --mqtt, made from the
// options, joined to the host's message loop while it runs, and stopped before it ends.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/MainDialog.h"
#include "app/Options.h"
#include "events/EventStream.h"
#include "events/HomeAssistant.h"
#include "events/MqttCommands.h"
#include "events/MqttPublisher.h"
#include "events/MqttUrl.h"
#include "events/Outputs.h"
#include "framework/headless/HeadlessHost.h"

namespace app {

// Every message box the headless host answers is an event too ("box"): with the events on
// standard output it is the box's only trace there, its line going to standard error.
class BoxEvents final : private fw::IHeadlessWatcher {
 public:
  BoxEvents(fw::HeadlessHost& host, events::IEvents& events) : host_(host), events_(events) { host_.AddWatcher(this); }
  ~BoxEvents() { host_.RemoveWatcher(this); }
  BoxEvents(const BoxEvents&) = delete;
  BoxEvents& operator=(const BoxEvents&) = delete;

 private:
  void OnMessageBox(const fw::MessageBoxRecord& box) override {
    events_.Emit("box", {{"kind", fw::ToUtf8(box.caption)},
                         {"text", fw::ToUtf8(box.text)},
                         {"answer", std::string(fw::AnswerName(box.answer))}});
  }
  fw::HeadlessHost& host_;
  events::IEvents& events_;
};

// Where the events go: --events, the scan history and --mqtt.
struct EventOutputs {
  std::unique_ptr<events::EventStream> stream;
  std::unique_ptr<events::IEventOutput> lines;
  std::unique_ptr<events::HistoryOutput> history;
  std::optional<events::MqttUrl> mqtt;
  std::unique_ptr<events::MqttPublisher> publisher;
  std::string discoveryPrefix;  // --mqtt-discovery; empty: none
  std::unique_ptr<events::DiscoveryOutput> discovery;
  std::unique_ptr<events::MqttCommands> commands;  // --mqtt-commands
  std::string port;                                // the reader's port at start
  std::string linesPath;                           // --events
  bool linesOnStandardOutput = false;
  // The main window while it is there: the outputs' problems go to its log too.
  CMainDialog* dialog = nullptr;
};

// A problem of an output (a file that cannot be written, a broker not reachable) and its
// end: one line on standard error and in the log.
events::Report SayProblems(EventOutputs& out);

// False, with a line on standard error, when the seq file cannot be kept while --events or
// --mqtt is on: their consumers drop duplicates by seq, and would drop new events.
bool MakeEventOutputs(const Options& options, const std::filesystem::path& appDir, const std::string& port,
                      EventOutputs& out);

// The outputs that join the host's message loop: --events, which never waits for its
// consumer, and the MQTT client, whose events wait in the spool of the data folder until the
// broker has them. False, with a line on standard error, when the --events file cannot be
// opened or the client cannot be made.
bool StartEventOutputs(fw::IHost& host, const std::filesystem::path& appDir, EventOutputs& out);

// What is still unacknowledged gets a moment to reach the broker; the rest stays spooled.
// The outputs leave the message loop before the host ends.
void StopEventOutputs(EventOutputs& out);

}  // namespace app
