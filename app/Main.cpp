// pelmor: the reader terminal. Builds the platform services the command line asks for,
// picks the host (Qt widgets or the headless terminal) and runs the application object.

#include <fcntl.h>
#include <signal.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <QApplication>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "app/DataFolder.h"
#include "app/OnceRead.h"
#include "app/Options.h"
#include "app/ReaderApp.h"
#include "app/ReaderReturn.h"
#include "app/ReportingSerialPorts.h"
#include "app/SerialDevices.h"
#include "app/ServiceNotify.h"
#include "app/SignalPipe.h"
#include "app/StandardOutput.h"
#include "app/UserConfig.h"
#include "app/StdinHotKeys.h"
#include "device/ReaderPower.h"
#include "framework/headless/HeadlessHost.h"
#include "framework/headless/HeadlessTerminal.h"
#include "framework/qt/QtHost.h"
#include "platform/NullKeyOutput.h"
#include "resources/Resource.h"
#include "resources/Templates.h"
#include "events/EventStream.h"
#include "events/HomeAssistant.h"
#include "events/MqttCommands.h"
#include "events/MqttPublisher.h"
#include "events/Outputs.h"
#include "platform/linux/CanberraSound.h"
#include "platform/linux/EvdevScanButton.h"
#include "platform/linux/KeyLayout.h"
#include "platform/linux/UniqueFd.h"
#include "platform/linux/PosixSerialPorts.h"
#include "platform/linux/UdevDeviceWatch.h"
#include "platform/linux/UinputKeyOutput.h"
#include "platform/linux/X11HotKeys.h"
#include "platform/linux/XTestKeyOutput.h"
#include "sim/PtyServer.h"

namespace {

constexpr const char* kVersion = PELMOR_VERSION;
// The install folders the build was configured with, to tell an installed program from one
// in its build tree.
const app::InstallLayout kInstallLayout{PELMOR_INSTALL_BIN_NAME, PELMOR_SHARE_FROM_BIN};

std::filesystem::path ExecutableFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

// Lets the message loop read a platform source (the scan keys, the key delay's timer); a
// source that has gone is let go.
void WatchKeys(fw::IHost& host, int fd, const std::function<bool()>& dispatch) {
  if (fd < 0 || !dispatch) return;
  host.WatchFd(fd, [&host, fd, dispatch] {
    if (!dispatch()) host.UnwatchFd(fd);
  });
}

// The layout uinput types for. Nothing when the one --keymap names cannot be compiled; one
// from the environment or the system's settings that cannot falls back to US, with a line.
std::optional<platform::KeyLayout> MakeKeyLayout(const Options& options) {
  constexpr const char* kKeyboardSettings = "/etc/default/keyboard";
  constexpr std::streamsize kMaxSettingsBytes = 64 * 1024;
  std::string settings(kMaxSettingsBytes, '\0');
  std::ifstream file(kKeyboardSettings);
  file.read(settings.data(), kMaxSettingsBytes);
  settings.resize(static_cast<size_t>(file.gcount()));
  const platform::LayoutChoice choice = platform::ChooseLayout(options.keymap, std::getenv("XKB_DEFAULT_LAYOUT"),
                                                               std::getenv("XKB_DEFAULT_VARIANT"), settings);
  std::string error;
  if (std::optional<platform::KeyLayout> layout = platform::KeyLayout::Compile(choice.name, error)) return layout;
  if (!options.keymap.empty()) {
    std::fprintf(stderr, "pelmor: --keymap %s: %s\n", options.keymap.c_str(), error.c_str());
    return std::nullopt;
  }
  std::fprintf(stderr, "pelmor: keyboard layout from %s: %s; codes are typed for a US layout\n", choice.source.c_str(),
               error.c_str());
  return platform::KeyLayout::BuiltInUs();
}

// The key output and its pacer, which waits on the message loop for the key delay and for
// the focus; null for an output without one.
struct KeyTyping {
  std::unique_ptr<platform::IKeyOutput> output;
  platform::KeyPacer* pacer = nullptr;
  std::chrono::milliseconds delay{0};
};

// The key pacer on a host's loop while the loop runs. Before the loop is gone, the code being
// typed is finished at its pace.
class PacedTyping {
 public:
  PacedTyping(const KeyTyping& typing, fw::IHost& host) : pacer_(typing.pacer) {
    if (pacer_) pacer_->SetDelay(typing.delay, &host);
  }
  ~PacedTyping() {
    if (!pacer_) return;
    pacer_->Finish();
    pacer_->SetDelay(std::chrono::milliseconds{0}, nullptr);
  }
  PacedTyping(const PacedTyping&) = delete;
  PacedTyping& operator=(const PacedTyping&) = delete;

 private:
  platform::KeyPacer* pacer_;
};

// XTest or uinput as --keys asks, else as the session suggests. False for a bad --keymap or
// an XTest asked for by name that the display does not have. A uinput keyboard that cannot
// be made is told in one line and nothing is typed: the program still reads and shows tags.
bool MakeKeyOutput(const Options& options, KeyTyping& typing) {
  const bool asked = options.keys != KeyMode::Default;
  // --once types nothing: its code goes to standard output.
  const KeyOutputChoice choice = options.once ? KeyOutputChoice{KeyMode::None, "--once"}
                                 : asked      ? KeyOutputChoice{options.keys, "--keys"}
                                              : DefaultKeyOutput(options.headless, std::getenv("XDG_SESSION_TYPE"),
                                                                 std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"));
  // A bad --keymap is a bad command line whichever output types.
  std::optional<platform::KeyLayout> layout;
  if (choice.mode == KeyMode::Uinput || !options.keymap.empty()) {
    layout = MakeKeyLayout(options);
    if (!layout) return false;
  }
  std::string error;
  platform::KeyPacer* pacer = nullptr;
  if (choice.mode == KeyMode::XTest) {
    if (auto xtest = platform::XTestKeyOutput::Open(nullptr, error)) {
      pacer = &xtest->Pacer();
      typing.output = std::move(xtest);
    } else if (asked) {
      std::fprintf(stderr, "pelmor: --keys xtest: %s\n", error.c_str());
      return false;
    }
  } else if (choice.mode == KeyMode::Uinput) {
    if (auto device = platform::CreateUinputKeyboard(platform::kUinputPath, error)) {
      auto report = [name = layout->Name()](uint32_t c) {
        std::fprintf(stderr, "pelmor: the keyboard layout %s has no key for U+%04X; it is left out of the codes\n",
                     name.c_str(), static_cast<unsigned>(c));
      };
      auto uinput = std::make_unique<platform::UinputKeyOutput>(std::move(device), std::move(*layout), report);
      pacer = &uinput->Pacer();
      typing.output = std::move(uinput);
    } else {
      const char* fix = ::access(platform::kUinputPath, F_OK) != 0
                            ? "the kernel's uinput module is not loaded (modprobe uinput)"
                            : "the udev rule 70-pelmor.rules gives it to you (see Permissions in the README)";
      if (asked) {
        std::fprintf(stderr, "pelmor: codes are not typed: --keys uinput: %s; %s\n", error.c_str(), fix);
      } else {
        std::fprintf(stderr, "pelmor: codes are not typed: %s types through uinput, but %s; %s\n", choice.why.c_str(),
                     error.c_str(), fix);
      }
    }
  }
  if (!typing.output) {
    // The default output is a convenience: without it the program still reads and shows tags.
    if (choice.mode == KeyMode::XTest) {
      std::fprintf(stderr, "pelmor: no key output (%s); codes are not typed in hidden mode\n", error.c_str());
    }
    typing.output = std::make_unique<platform::NullKeyOutput>();
    return true;
  }
  pacer->SetReport([](const std::string& text) { std::fprintf(stderr, "pelmor: %s\n", text.c_str()); });
  // The loop's timers space the keys and let a code wait for the focus to come back to the
  // window it belongs to.
  typing.pacer = pacer;
  typing.delay = std::chrono::milliseconds{options.keyDelayMs};
  return true;
}

// The scan keys and how the message loop reads them.
struct ScanKeys {
  std::unique_ptr<platform::IHotKeys> hotKeys;
  app::StdinHotKeys* terminalKeys = nullptr;  // the headless terminal's "key" commands
  int fd = -1;
  std::function<bool()> dispatch;
};

// A device's own button, the X server's keyboard, or (headless) standard input. False when
// the button named on the command line cannot be used.
bool MakeHotKeys(const Options& options, bool display, ScanKeys& keys) {
  // --once presses the scan button itself and takes no key of the desktop's.
  if (!options.scanDevice.empty() && !options.once) {
    platform::ScanKeys codes;
    if (!options.scanKey.empty()) {
      const std::optional<uint16_t> code = platform::EvdevScanButton::KeyCodeFromName(options.scanKey);
      if (!code) {
        std::fprintf(stderr, "pelmor: --scan-key %s: no such key\n", options.scanKey.c_str());
        return false;
      }
      codes.scan = *code;
    }
    std::string error;
    std::string path = options.scanDevice;
    if (path == "auto") {
      const std::optional<std::string> found = platform::EvdevScanButton::FindDevice(codes.scan, error);
      if (!found) {
        std::fprintf(stderr, "pelmor: --scan-device auto: %s\n", error.c_str());
        return false;
      }
      path = *found;
    }
    // Shared: a keyboard's own device keeps typing for the desktop.
    auto button = platform::EvdevScanButton::Open(path, platform::DeviceGrab::Shared, codes, error);
    if (!button) {
      std::fprintf(stderr, "pelmor: --scan-device %s: %s\n", options.scanDevice.c_str(), error.c_str());
      return false;
    }
    keys.fd = button->Fd();
    keys.dispatch = [b = button.get()] { return b->Dispatch(); };
    keys.hotKeys = std::move(button);
    return true;
  }
  if (!options.headless && !options.once && display) {
    std::string error;
    if (auto x11 = platform::X11HotKeys::Open(nullptr, error)) {
      keys.fd = x11->Fd();
      keys.dispatch = [x = x11.get()] {
        x->Dispatch();
        return true;
      };
      keys.hotKeys = std::move(x11);
      return true;
    }
    std::fprintf(stderr, "pelmor: no scan keys: %s\n", error.c_str());
  }
  // Without a key source the keys are not taken; the log says so at connect.
  auto terminal = std::make_unique<app::StdinHotKeys>(
      options.headless || options.once ? app::StdinHotKeys::Source::Terminal : app::StdinHotKeys::Source::None);
  keys.terminalKeys = terminal.get();
  keys.hotKeys = std::move(terminal);
  return true;
}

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
        out.discoveryPrefix, out.mqtt->prefix, kVersion,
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

// The desktop's additions to the main window: the reader's return as udev announces it, and,
// with windows, the "Reader port" dialog and the port that worked kept in pelmor.conf.
void AttachDesktop(CMainDialog& dlg, platform::IDeviceWatch* watch, bool windows,
                   const std::filesystem::path& configFile) {
  dlg.SetDeviceWatch(watch);
  if (!windows) return;
  dlg.SetPortDialogUse(CMainDialog::PortDialogUse::OnOpenFailure);
  dlg.SetPortMemory([file = configFile](const std::string& device) {
    const platform::FileResult written = app::RememberPort(file, device);
    if (!written.Ok())
      std::fprintf(stderr, "pelmor: the port is not remembered in %s: %s\n", file.c_str(), written.reason.c_str());
  });
}

// The window on a desktop: what the user left it with in pelmor.conf, the manual, and the
// broker's state for the status bar.
CMainDialog::DesktopShell MakeDesktopShell(const Options& options, const std::filesystem::path& appDir,
                                           const std::filesystem::path& pictureDir, const EventOutputs& outputs,
                                           const std::filesystem::path& file) {
  CMainDialog::DesktopShell shell;
  shell.settings = app::RememberedWindow(file);
  shell.compact = options.compact;
  shell.remember = [file](const app::WindowSettings& changed) {
    const platform::FileResult written = app::RememberWindow(file, changed);
    if (!written.Ok())
      std::fprintf(stderr, "pelmor: the window's settings are not kept in %s: %s\n", file.c_str(),
                   written.reason.c_str());
  };
  shell.version = kVersion;
  shell.dataFolder = appDir;
  // Installed, the README lies in share/doc/pelmor beside the pictures' share/pelmor.
  shell.manuals = {pictureDir.parent_path() / "doc" / "pelmor" / "README.md", PELMOR_SOURCE_README};
  if (events::MqttPublisher* publisher = outputs.publisher.get())
    shell.broker = [publisher] { return CMainDialog::BrokerState{publisher->Connected(), publisher->Spooled()}; };
  return shell;
}

int RunHeadless(MainDialogServices& services, const ScanKeys& keys, const KeyTyping& typing,
                const app::PortChoice& port, app::OutputFd& standardOutput, EventOutputs& outputs,
                platform::IDeviceWatch* watch) {
  fw::HeadlessHost host(fw::HeadlessHost::ClockKind::Real);
  // With the events on standard output it holds their JSON lines only; the terminal's lines
  // (boxes, errors, help) go to standard error then.
  app::OutputFdStream terminalOutput(standardOutput);
  fw::HeadlessTerminal terminal(host,
                                outputs.linesOnStandardOutput ? static_cast<std::ostream&>(std::cerr) : terminalOutput);
  BoxEvents boxEvents(host, *outputs.stream);
  terminal.SetCommandInput(STDIN_FILENO);
  // A script that never answers "no" must not keep a failing procedure asking for ever.
  host.SetDefaultRetryLimit(3);
  terminal.SetKeyHandler([keyboard = keys.terminalKeys](const std::string& key, bool down, std::string& error) {
    if (!keyboard) {
      error = "the scan keys come from --scan-device";
      return false;
    }
    return keyboard->Press(key, down, error);
  });
  WatchKeys(host, keys.fd, keys.dispatch);
  PacedTyping pacedTyping(typing, host);
  std::unique_ptr<app::ServiceNotify> service;
  host.WatchFd(app::SignalPipeFd(), [&host, &service] {
    app::DrainSignalPipe();
    if (service) service->Stopping();
    host.Quit();
  });
  if (!StartEventOutputs(host, services.appDir, outputs)) return 2;
  service = app::ServiceNotify::Open(host, *outputs.stream);
  if (service)
    service->SetBroker([&outputs]() -> std::optional<app::BrokerState> {
      if (!outputs.publisher) return std::nullopt;
      return app::BrokerState{outputs.publisher->Connected(), static_cast<size_t>(outputs.publisher->Spooled())};
    });
  CReaderApp app(host, services);
  app.onMainDialog = [&port, &terminal, &outputs, watch, &service](CMainDialog& dlg) {
    outputs.dialog = &dlg;
    dlg.SetPortDevice(fw::Widen(port.device));
    dlg.SetEvents(service ? static_cast<events::IEvents*>(service.get()) : outputs.stream.get());
    AttachDesktop(dlg, watch, false, {});
    // With the events on standard output, they take the log's place there.
    if (!outputs.linesOnStandardOutput)
      dlg.SetLogObserver([&terminal](const fw::WString& text) { terminal.PrintLog(text); });
  };
  app.InitInstance();
  if (service) service->Stopping();
  StopEventOutputs(outputs);
  return app.ExitCode();
}

int RunWindows(int argc, char** argv, const Options& options, MainDialogServices& services, const ScanKeys& keys,
               const KeyTyping& typing, const app::PortChoice& port, const std::filesystem::path& pictureDir,
               EventOutputs& outputs, platform::IDeviceWatch* watch, const std::filesystem::path& configFile) {
  QApplication qapp(argc, argv);
  // The window's desktop entry, by which Wayland compositors and docks find its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("pelmor"));
  fw::QtHost host(res::PictureFilesIn(pictureDir));
  WatchKeys(host, keys.fd, keys.dispatch);
  PacedTyping pacedTyping(typing, host);
  CMainDialog* mainDialog = nullptr;
  // A signal ends the boxes and dialogs that are open, as the headless terminal's "quit"
  // does, and then the main window as a close request does: disconnected, the reader off.
  host.WatchFd(app::SignalPipeFd(), [&host, &mainDialog] {
    app::DrainSignalPipe();
    host.Quit();
    if (mainDialog) mainDialog->DispatchClose();
  });
  if (!StartEventOutputs(host, services.appDir, outputs)) return 2;
  CReaderApp app(host, services);
  app.onMainDialog = [&](CMainDialog& dlg) {
    mainDialog = &dlg;
    outputs.dialog = &dlg;
    dlg.SetPortDevice(fw::Widen(port.device));
    dlg.SetEvents(outputs.stream.get());
    AttachDesktop(dlg, watch, true, configFile);
    dlg.SetDesktopShell(MakeDesktopShell(options, services.appDir, pictureDir, outputs, configFile));
  };
  app.InitInstance();
  host.UnwatchFd(app::SignalPipeFd());
  StopEventOutputs(outputs);
  return app.ExitCode();
}

// The events of the program, passed on to the outputs and shown to --once on their way.
class EventTap final : public events::IEvents {
 public:
  using Seen = std::function<void(const std::string& event, const events::Fields& fields)>;
  EventTap(events::IEvents& next, Seen seen) : next_(next), seen_(std::move(seen)) {}
  void Emit(const std::string& event, const events::Fields& fields) override {
    next_.Emit(event, fields);
    seen_(event, fields);
  }
  void SetPort(const std::string& port) override { next_.SetPort(port); }

 private:
  events::IEvents& next_;
  Seen seen_;
};

std::string TextField(const events::Fields& fields, const std::string& name) {
  for (const auto& [key, value] : fields)
    if (key == name && std::holds_alternative<std::string>(value)) return std::get<std::string>(value);
  return {};
}

// --once: the start-up chain, one press of the scan button, and the end with the first
// result. Standard output gets the code (or, with --events -, the event lines) and nothing
// else; the log and the boxes go to standard error.
int RunOnce(MainDialogServices& services, const ScanKeys& keys, std::chrono::seconds timeout, EventOutputs& outputs,
            const app::PortChoice& port) {
  fw::HeadlessHost host(fw::HeadlessHost::ClockKind::Real);
  fw::HeadlessTerminal terminal(host, std::cerr);
  host.SetDefaultRetryLimit(3);
  host.WatchFd(app::SignalPipeFd(), [&host] {
    app::DrainSignalPipe();
    host.Quit();
  });
  if (!StartEventOutputs(host, services.appDir, outputs)) return 2;

  platform::UniqueFd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!timer) {
    std::perror("pelmor: timerfd");
    return 1;
  }
  app::OnceRead once(app::OnceRead::Clock::now(), timeout);
  std::optional<app::OnceRead::Result> result;
  std::string code;
  auto act = [&](const app::OnceRead::Action& a) {
    std::string error;
    if (a.press && keys.terminalKeys) keys.terminalKeys->Press("F24", true, error);
    if (a.release && keys.terminalKeys) keys.terminalKeys->Press("F24", false, error);
    if (!a.end) return;
    result = a.end;
    code = a.code;
    host.Quit();
  };
  auto arm = [&] {
    const std::optional<app::OnceRead::Clock::time_point> next = once.NextTime();
    if (!next) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(next->time_since_epoch()).count();
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    spec.it_value.tv_nsec = std::max<long>(1, static_cast<long>(ns % 1000000000));
    ::timerfd_settime(timer.Get(), TFD_TIMER_ABSTIME, &spec, nullptr);
  };
  host.WatchFd(timer.Get(), [&] {
    uint64_t expirations = 0;
    [[maybe_unused]] const ssize_t n = ::read(timer.Get(), &expirations, sizeof expirations);
    act(once.OnTime(app::OnceRead::Clock::now()));
    arm();
  });
  arm();
  EventTap tap(*outputs.stream, [&](const std::string& event, const events::Fields& fields) {
    act(once.OnEvent(event, TextField(fields, "code"), app::OnceRead::Clock::now()));
    arm();
  });

  CReaderApp app(host, services);
  app.onMainDialog = [&](CMainDialog& dlg) {
    outputs.dialog = &dlg;
    dlg.SetPortDevice(fw::Widen(port.device));
    dlg.SetEvents(&tap);
    dlg.SetLogObserver([&](const fw::WString& text) {
      terminal.PrintLog(text);
      act(once.OnLog(text, app::OnceRead::Clock::now()));
    });
  };
  app.InitInstance();
  host.UnwatchFd(timer.Get());
  StopEventOutputs(outputs);
  if (app.ExitCode() != 0 || !result) return app.ExitCode() != 0 ? app.ExitCode() : 1;
  if (*result == app::OnceRead::Result::TagRead && !outputs.linesOnStandardOutput) std::printf("%s\n", code.c_str());
  return static_cast<int>(*result);
}

// The settings file's options, under those of the command line. False, with a line on
// standard error, for a file named by --config that cannot be read or a bad line.
bool ReadSettings(const std::filesystem::path& file, bool named, Options& options) {
  constexpr size_t kMaxSettingsBytes = 64 * 1024;
  std::string text;
  const platform::FileResult read = platform::ReadAppFile(file, kMaxSettingsBytes, text);
  if (!read.Ok()) {
    if (read.Missing() && !named) return true;
    std::fprintf(stderr, "pelmor: --config %s: %s\n", file.c_str(), read.reason.c_str());
    return false;
  }
  if (auto error = ParseConfigText(text, file.string(), options)) {
    std::fprintf(stderr, "pelmor: %s\n", error->c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  app::OpenMissingStandardDescriptors();
  app::OutputFd standardOutput(
      STDOUT_FILENO, [](const std::string& reason) { std::fputs(app::StandardOutputFailure(reason).c_str(), stderr); });
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The command line on its own first: it may name another settings file, or only ask for
  // help. Then the file's settings, and the command line over them.
  Options given;
  if (auto error = ParseOptions(args, given, CrossCheck::No)) {
    std::fprintf(stderr, "pelmor: %s\n", error->c_str());
    return 2;
  }
  const std::filesystem::path configFile =
      given.config.empty() ? app::UserConfigFile(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"))
                           : std::filesystem::path(given.config);
  Options options;
  if (!given.help && !given.version && !configFile.empty() && !ReadSettings(configFile, !given.config.empty(), options))
    return 2;
  if (auto error = ParseOptions(args, options)) {
    std::fprintf(stderr, "pelmor: %s\n", error->c_str());
    return 2;
  }
  if (options.printConfig) {
    std::string text = PrintConfig(options);
    const std::string remembered = app::RememberedPort(configFile);
    if (options.port.empty() && !remembered.empty()) text = "port = " + remembered + "\n" + text;
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("pelmor %s\n", kVersion);
    return 0;
  }
  if (options.listPorts) {
    for (const app::SerialDevice& device : app::ListSerialDevices())
      std::printf("%s\n", app::DescribeSerialDevice(device).c_str());
    return 0;
  }

  const std::filesystem::path exeDir = ExecutableFolder();
  const auto folders = app::ChooseAppFolders(options.appDir, exeDir, app::InstalledShareFolder(exeDir, kInstallLayout),
                                             app::UserDataFolder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")));
  if (!folders) {
    std::fprintf(stderr,
                 "pelmor: no folder for the program's files: neither XDG_DATA_HOME nor "
                 "HOME is an absolute path; give one with --app-dir\n");
    return 2;
  }
  for (const std::string& problem : app::PrepareDataFolder(*folders))
    std::fprintf(stderr, "pelmor: %s\n", problem.c_str());
  const std::filesystem::path& appDir = folders->appDir;

  // The built-in emulator serves on a pseudo-terminal in its own thread.
  std::unique_ptr<sim::PtyServer> emulator;
  app::PortChoice port;
  if (options.simulate) {
    sim::ServerOptions so;
    emulator = std::make_unique<sim::PtyServer>(so);
    if (emulator->Start() != 0) {
      std::fprintf(stderr, "pelmor: the reader emulator cannot start: %s\n", emulator->ErrorText().c_str());
      return 1;
    }
    (void)emulator->PutTag({"08", "999000012345678"});
    port = {emulator->SlavePath(), app::PortSource::Emulator};
  } else {
    const std::string remembered = app::RememberedPort(configFile);
    port = app::ChoosePort(options.port, std::getenv("PELMOR_PORT"), remembered, app::ListSerialDevices());
  }

  const device::PowerMode power = options.Power();
  device::PowerHooks hooks;
  if (sim::PtyServer* server = emulator.get()) {
    hooks.setSupply = [server](bool on) { server->SetPowered(on); };
    hooks.readSupply = [server] { return server->IsPowered(); };
  }
  std::string powerError;
  std::unique_ptr<device::IPinAccess> pins = device::MakePinAccess(power, hooks, powerError);
  if (!pins) {
    std::fprintf(stderr, "pelmor: --power %s: %s\n", power.Text().c_str(), powerError.c_str());
    return 2;
  }

  platform::PosixSerialPorts posixPorts(port.device);
  app::ReportingSerialPorts serial(posixPorts, port);
  platform::CanberraSound sound;

  const bool display = std::getenv("DISPLAY") != nullptr;
  if (!options.headless && !options.once && !display && !std::getenv("WAYLAND_DISPLAY") &&
      !std::getenv("QT_QPA_PLATFORM")) {
    std::fprintf(stderr, "pelmor: no display; use --headless for the terminal without windows\n");
    return 2;
  }

  // Key output: typed into the window that has the focus. The windows default to XTest on
  // X11 and uinput on Wayland; the headless terminal types nothing unless asked to.
  KeyTyping typing;
  if (!MakeKeyOutput(options, typing)) return 2;
  ScanKeys scanKeys;
  if (!MakeHotKeys(options, display, scanKeys)) return 2;
  MainDialogServices services{serial, *scanKeys.hotKeys, *typing.output, sound, *pins, appDir};

  if (!app::InstallSignalPipe()) {
    std::perror("pelmor: pipe");
    return 1;
  }

  EventOutputs outputs;
  if (!MakeEventOutputs(options, appDir, port.device, outputs)) return 1;
  // A consumer of the events that goes away, or a broker that drops the connection, must
  // cost a write, not the program.
  if (!options.events.empty() || !options.mqtt.empty()) std::signal(SIGPIPE, SIG_IGN);
  // Without udev (containers, minimal systems) a lost reader's port is tried every second.
  std::string udevError;
  const std::unique_ptr<platform::UdevDeviceWatch> deviceWatch = platform::UdevDeviceWatch::Open(udevError);

  if (options.once) return RunOnce(services, scanKeys, std::chrono::seconds{options.timeoutS}, outputs, port);
  if (options.headless)
    return RunHeadless(services, scanKeys, typing, port, standardOutput, outputs, deviceWatch.get());
  return RunWindows(argc, argv, options, services, scanKeys, typing, port, folders->pictureDir, outputs,
                    deviceWatch.get(), configFile);
}
