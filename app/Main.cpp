// pelmor: the reader terminal. Reads the options (the settings file under the command
// line), builds the platform services they ask for, picks the host (Qt widgets, the headless
// terminal, or one read for a script) and runs the application object.

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/DataFolder.h"
#include "app/EventOutputs.h"
#include "app/KeyTyping.h"
#include "app/Options.h"
#include "app/ProgramRuns.h"
#include "app/ReportingSerialPorts.h"
#include "app/ScanKeySource.h"
#include "app/SerialDevices.h"
#include "app/SignalPipe.h"
#include "app/StandardOutput.h"
#include "app/UserConfig.h"
#include "device/ReaderPower.h"
#include "platform/AppFiles.h"
#include "platform/linux/CanberraSound.h"
#include "platform/linux/PosixSerialPorts.h"
#include "platform/linux/UdevDeviceWatch.h"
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
  app::KeyTyping typing;
  if (!app::MakeKeyOutput(options, typing)) return 2;
  app::ScanKeys scanKeys;
  if (!app::MakeHotKeys(options, display, scanKeys)) return 2;
  MainDialogServices services{serial, *scanKeys.hotKeys, *typing.output, sound, *pins, appDir};

  if (!app::InstallSignalPipe()) {
    std::perror("pelmor: pipe");
    return 1;
  }

  app::EventOutputs outputs;
  if (!app::MakeEventOutputs(options, appDir, port.device, outputs)) return 1;
  // A consumer of the events that goes away, or a broker that drops the connection, must
  // cost a write, not the program.
  if (!options.events.empty() || !options.mqtt.empty()) std::signal(SIGPIPE, SIG_IGN);
  // Without udev (containers, minimal systems) a lost reader's port is tried every second.
  std::string udevError;
  const std::unique_ptr<platform::UdevDeviceWatch> deviceWatch = platform::UdevDeviceWatch::Open(udevError);

  if (options.once) return app::RunOnce(services, scanKeys, std::chrono::seconds{options.timeoutS}, outputs, port);
  if (options.headless)
    return app::RunHeadless(services, scanKeys, typing, port, standardOutput, outputs, deviceWatch.get());
  return app::RunWindows(argc, argv, options, services, scanKeys, typing, port, folders->pictureDir, outputs,
                         deviceWatch.get(), configFile);
}
