#include "app/EventOutputs.h"

#include <cstdio>
#include <cstdlib>

#include "app/ReaderReturn.h"
#include "app/SerialDevices.h"
#include "resources/Resource.h"

namespace app {

// A problem of an output (a file that cannot be written, a broker not reachable) and its
// end: one line on standard error and in the log.
events::Report SayProblems(EventOutputs& out) {
  return [&out](const std::string& line) {
    std::fprintf(stderr, "pelmor: %s\n", line.c_str());
    if (out.dialog) out.dialog->AppendLog(fw::Widen(line) + u"\r\n");
  };
}

// False, with a line on standard error, when the seq file cannot be kept while --events or
// --mqtt is on: their consumers drop duplicates by seq, and would drop new events.
bool MakeEventOutputs(const Options& options, const std::filesystem::path& appDir, const std::string& port,
                      EventOutputs& out) {
  out.stream = std::make_unique<events::EventStream>(appDir / "events.seq", port, std::chrono::system_clock::now,
                                                     SayProblems(out));
  const bool numbered = !options.events.empty() || !options.mqtt.empty();
  if (numbered && !out.stream->SeqProblem().empty()) {
    std::fprintf(stderr, "pelmor: %s: seq cannot be kept, it would repeat; --events and --mqtt need it\n",
                 out.stream->SeqProblem().c_str());
    return false;
  }
  out.linesPath = options.events;
  out.linesOnStandardOutput = options.events == "-";
  if (options.history != "none") {
    out.history = std::make_unique<events::HistoryOutput>(
        options.history.empty() ? appDir / "reads.csv" : std::filesystem::path(options.history), SayProblems(out));
    out.stream->AddOutput(*out.history);
  }
  if (!options.mqtt.empty()) {
    std::string error;
    out.mqtt = events::MqttUrl::Parse(options.mqtt, error);  // checked with the options
    const char* password = std::getenv("PELMOR_MQTT_PASSWORD");
    if (out.mqtt && !out.mqtt->user.empty() && out.mqtt->password.empty() && password) out.mqtt->password = password;
    out.discoveryPrefix = options.mqttDiscovery;
    if (out.mqtt && options.mqttCommands) out.commands = std::make_unique<events::MqttCommands>(out.mqtt->prefix);
    out.port = port;
  }
  return true;
}

namespace {

// A command that came over MQTT, run from the message loop the way the window's own buttons
// and keys run it: "scan" a press and release of the scan button, "connect" and
// "disconnect" the "Connect" button. True when the reader is then as asked; else false with
// the reason.
bool RunReaderCommand(CMainDialog* dlg, const std::string& name, std::string& reason) {
  if (!dlg || !dlg->IsWindow()) {
    reason = "the main window is not open";
    return false;
  }
  // A message box or a handler of the window is waiting for the user.
  if (dlg->IsBusy()) {
    reason = "the window is busy";
    return false;
  }
  const bool connected = dlg->m_hComm != 0;
  if (name == "scan") {
    if (!connected) {
      reason = "the reader is not connected";
      return false;
    }
    dlg->DispatchHotKey(CMainDialog::kHotKeyF24, platform::VK_F24 << 16);
    dlg->DispatchHotKey(CMainDialog::kHotKeyF24, (platform::VK_F24 << 16) | platform::MOD_KEYUP);
    return true;
  }
  const bool connect = name == "connect";
  if (connected == connect) {
    reason = connect ? "already connected" : "not connected";
    return true;
  }
  dlg->DispatchCommand(res::IDC_CONNECT, fw::Notify::Clicked);
  if ((dlg->m_hComm != 0) == connect) return true;
  reason = connect ? "the reader's port cannot be opened" : "the reader is still connected";
  return false;
}

void OnMqttCommand(EventOutputs& out, const events::MqttPublisher::Message& message) {
  const std::optional<events::MqttCommands::Command> command =
      out.commands->Take(message.mid, message.topic, message.payload, message.retained, message.connection);
  if (!command) return;
  std::string reason = command->error;
  const bool ok = reason.empty() && RunReaderCommand(out.dialog, command->name, reason);
  out.publisher->PublishNow(out.commands->ResultTopic(), events::MqttCommands::Result(*command, ok, reason));
}

}  // namespace

events::FdWatch LoopWatch(fw::IHost& host) {
  return {[&host](int fd, std::function<void()> cb) { host.WatchFd(fd, std::move(cb)); },
          [&host](int fd) { host.UnwatchFd(fd); },
          [&host](int fd, std::function<void()> cb) { host.WatchFdWritable(fd, std::move(cb)); },
          [&host](int fd) { host.UnwatchFdWritable(fd); }};
}

// The outputs that join the host's message loop: --events, which never waits for its
// consumer, and the MQTT client, whose events wait in the spool of the data folder until the
// broker has them. False, with a line on standard error, when the --events file cannot be
// opened or the client cannot be made.
bool StartEventOutputs(fw::IHost& host, const std::filesystem::path& appDir, EventOutputs& out) {
  if (!out.linesPath.empty()) {
    std::string error;
    out.lines = events::JsonLinesOutput::Open(out.linesPath, LoopWatch(host), SayProblems(out), error);
    if (!out.lines) {
      std::fprintf(stderr, "pelmor: --events %s: %s\n", out.linesPath.c_str(), error.c_str());
      return false;
    }
    out.stream->AddOutput(*out.lines);
  }
  if (!out.mqtt) return true;
  events::EventStream* stream = out.stream.get();
  out.publisher = std::make_unique<events::MqttPublisher>(
      *out.mqtt, appDir / "mqtt-spool.jsonl", LoopWatch(host), SayProblems(out),
      [stream](const std::string& event, const events::Fields& fields) { stream->Emit(event, fields); });
  if (out.commands)
    out.publisher->Subscribe(out.commands->Filter(),
                             [&out](const events::MqttPublisher::Message& message) { OnMqttCommand(out, message); });
  if (!out.discoveryPrefix.empty()) {
    events::MqttPublisher* publisher = out.publisher.get();
    out.discovery = std::make_unique<events::DiscoveryOutput>(
        out.discoveryPrefix, out.mqtt->prefix, PELMOR_VERSION,
        [](const std::string& port) { return app::IdentifyReader(port, {}, app::ListSerialDevices()).serial; },
        [publisher](const std::string& topic, const std::string& payload) { publisher->SetRetained(topic, payload); },
        out.port);
    out.stream->AddOutput(*out.discovery);
  }
  std::string error;
  if (!out.publisher->Start(error)) {
    std::fprintf(stderr, "pelmor: --mqtt: %s\n", error.c_str());
    return false;
  }
  out.stream->AddOutput(*out.publisher);
  return true;
}

// What is still unacknowledged gets a moment to reach the broker; the rest stays spooled.
// The outputs leave the message loop before the host ends.
void StopEventOutputs(EventOutputs& out) {
  out.dialog = nullptr;
  if (out.discovery) {
    out.stream->RemoveOutput(*out.discovery);
    out.discovery.reset();
  }
  if (out.publisher) {
    out.stream->RemoveOutput(*out.publisher);
    out.publisher->Stop(std::chrono::milliseconds{2000});
    out.publisher.reset();
  }
  if (out.lines) {
    out.stream->RemoveOutput(*out.lines);
    out.lines.reset();
  }
}

}  // namespace app
