#include "app/ProgramRuns.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <variant>

#include "app/OnceRead.h"
#include "app/ReaderApp.h"
#include "app/ServiceNotify.h"
#include "app/SignalPipe.h"
#include "app/UserConfig.h"
#include "framework/headless/HeadlessTerminal.h"
#include "framework/qt/QtHost.h"
#include "platform/UniqueFd.h"
#include "resources/Templates.h"

namespace app {
namespace {

// Lets the message loop read a platform source (the scan keys, the key delay's timer); a
// source that has gone is let go.
void WatchKeys(fw::IHost& host, int fd, const std::function<bool()>& dispatch) {
  if (fd < 0 || !dispatch) return;
  host.WatchFd(fd, [&host, fd, dispatch] {
    if (!dispatch()) host.UnwatchFd(fd);
  });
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
  shell.version = PELMOR_VERSION;
  shell.dataFolder = appDir;
  // Installed, the README lies in share/doc/pelmor beside the pictures' share/pelmor.
  shell.manuals = {pictureDir.parent_path() / "doc" / "pelmor" / "README.md", PELMOR_SOURCE_README};
  if (events::MqttPublisher* publisher = outputs.publisher.get())
    shell.broker = [publisher] { return CMainDialog::BrokerState{publisher->Connected(), publisher->Spooled()}; };
  return shell;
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

}  // namespace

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

}  // namespace app
