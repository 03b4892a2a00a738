#pragma once
// The program's runs on their hosts: the headless terminal, the window program on Qt, and one
// read for a script (--once). Each joins the event outputs to its loop and stops them before
// its host ends; the exit status is the run's result.

#include <chrono>
#include <filesystem>

#include "app/EventOutputs.h"
#include "app/KeyTyping.h"
#include "app/MainDialog.h"
#include "app/Options.h"
#include "app/ScanKeySource.h"
#include "app/SerialDevices.h"
#include "app/StandardOutput.h"
#include "platform/DeviceWatch.h"

namespace app {

// The headless terminal: the log on standard output (or standard error, with the events
// there), commands on standard input.
int RunHeadless(MainDialogServices& services, const ScanKeys& keys, const KeyTyping& typing,
                const app::PortChoice& port, app::OutputFd& standardOutput, EventOutputs& outputs,
                platform::IDeviceWatch* watch);

// The window program on Qt, its desktop shell kept in the settings file.
int RunWindows(int argc, char** argv, const Options& options, MainDialogServices& services, const ScanKeys& keys,
               const KeyTyping& typing, const app::PortChoice& port, const std::filesystem::path& pictureDir,
               EventOutputs& outputs, platform::IDeviceWatch* watch, const std::filesystem::path& configFile);

// --once: the start-up chain, one press of the scan button, and the end with the first
// result. Standard output gets the code (or, with --events -, the event lines) and nothing
// else; the log and the boxes go to standard error.
int RunOnce(MainDialogServices& services, const ScanKeys& keys, std::chrono::seconds timeout, EventOutputs& outputs,
            const app::PortChoice& port);

}  // namespace app
