// The desktop's ways to the reader's port: the "Reader port" dialog, opened when the port
// cannot be opened and from the context menu, and the lost reader's return, as udev
// announces it or as the port tried again finds it.

#include <system_error>

#include "app/MainDialog.h"
#include "app/PortDialog.h"
#include "app/PortProblem.h"
#include "device/EventSound.h"
#include "resources/Resource.h"

using namespace res;

namespace {

// Where the system shows its processes and their open files.
constexpr const char* kProcFolder = "/proc";

std::string NodeOf(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path node = std::filesystem::canonical(path, ec);
  return ec ? std::string() : node.string();
}

}  // namespace

app::PortProblem CMainDialog::OpenProblem() {
  auto& serial = m_services.serial;
  const uint32_t error = serial.GetLastError();
  app::PortProblem problem;
  problem.failure = app::ClassifyOpenError(error);
  problem.device = fw::ToUtf8(m_strDevice);
  if (problem.failure == app::PortFailure::AccessDenied) problem.group = app::DeviceGroup(problem.device);
  problem.systemText = fw::ToUtf8(serial.ErrorText(error));
  return problem;
}

std::string CMainDialog::PortProblemText() const {
  if (!m_portProblem) return {};
  app::PortProblem problem = *m_portProblem;
  if (problem.failure == app::PortFailure::Busy) problem.holders = app::ProcessesHolding(kProcFolder, problem.device);
  return app::DescribePortProblem(problem);
}

std::vector<app::SerialDevice> CMainDialog::ListDevices() const {
  return m_listDevices ? m_listDevices() : app::ListSerialDevices();
}

void CMainDialog::IdentifyReader() {
  const std::string path = fw::ToUtf8(m_strDevice);
  m_reader = app::IdentifyReader(path, app::LookAtPath(path), ListDevices());
}

void CMainDialog::OnOpenPortDialog() {
  if (m_pPortDlg && m_pPortDlg->IsWindow()) {
    m_pPortDlg->SetReason(m_hComm == 0 ? PortProblemText() : std::string());
    m_pPortDlg->Window()->BringToFront();
    return;
  }
  if (m_pPortDlg && m_pPortDlg->IsBusy()) return;
  // "Quit" only while the program has not had a reader since its start failed; otherwise the
  // dialog's "Cancel" keeps the connection as it is.
  CPortDialog::Actions actions{[this](const std::string& device) { return ConnectToPort(device); }, nullptr};
  if (m_bOpenFailed) actions.quit = [this] { OnClose(); };
  m_pPortDlg = std::make_unique<CPortDialog>(Host(), ListDevices(), fw::ToUtf8(m_strDevice),
                                             m_hComm == 0 ? PortProblemText() : std::string(), std::move(actions));
  if (!m_pPortDlg->Create(this)) {
    AppendLog(u"Create dialog ERROR \r\n");
    return;
  }
  m_pPortDlg->ShowWindow(true);
}

bool CMainDialog::ConnectToPort(const std::string& device) {
  if (m_hComm != 0) Disconnect(DisconnectKind::User);
  StopWatchingForReader();
  m_strDevice = fw::Widen(device);
  m_bPortChosen = true;
  if (!Connect(OpenFailure::Quiet)) {
    PlayEventSound(device::kSoundConnectError);
    AppendLog(u"ERROR while opening comport\r\n");
    if (m_pPortDlg) m_pPortDlg->SetReason(PortProblemText());
    WatchForReader();
    return false;
  }
  if (m_portMemory) m_portMemory(device);
  // The same start as when the program starts, from the version on.
  Sleep(kVersionDelayMs);
  OnGetVersion();
  return true;
}

void CMainDialog::OnDeviceEvents() {
  if (!m_pDeviceWatch) return;
  for (const platform::DeviceEvent& event : m_pDeviceWatch->TakeEvents()) {
    if (!m_bWatchingForReader || m_hComm != 0) continue;
    const std::optional<std::string> path = app::ReturningReaderPath(m_reader, event);
    if (!path) continue;
    // A link of the user's own that leads to the new node keeps its name.
    if (*path != m_reader.path && NodeOf(m_reader.path) != event.node) {
      m_strDevice = fw::Widen(*path);
      m_bPortChosen = true;
    }
    TryReconnect();
  }
}

void CMainDialog::WatchForReader() {
  if (m_bWatchingForReader) return;
  m_bWatchingForReader = true;
  RetryPortWhereNeeded();
}

void CMainDialog::RetryPortWhereNeeded() {
  if (!m_bWatchingForReader || m_bRetryingPort) return;
  // udev tells when the reader is back; without it, or where it will not tell, the port is
  // tried again and again.
  m_bRetryingPort = !m_pDeviceWatch || app::RetriesPort(m_reader, m_lastOpenFailure);
  if (m_bRetryingPort) SetTimer(kReconnectTimerId, kReconnectPeriodMs);
}

void CMainDialog::StopWatchingForReader() {
  if (!m_bWatchingForReader) return;
  m_bWatchingForReader = false;
  if (m_bRetryingPort) KillTimer(kReconnectTimerId);
  m_bRetryingPort = false;
}

void CMainDialog::TryReconnect() {
  if (!m_bWatchingForReader || m_hComm != 0) return;
  if (!Connect(OpenFailure::Quiet)) {
    RetryPortWhereNeeded();
    return;
  }
  // The reader came back: the same start as when the program starts, from the version on.
  if (m_pPortDlg && m_pPortDlg->IsWindow()) m_pPortDlg->DestroyWindow();
  Sleep(kVersionDelayMs);
  OnGetVersion();
}

void CMainDialog::OnReconnectTimer() {
  // Only the lost reader is taken again: a node number given to another device (a terminal
  // window's pseudo-terminal) is left alone.
  const app::PathState now = app::LookAtPath(fw::ToUtf8(m_strDevice));
  if (now.node.empty() && !now.link) m_reader.pathGone = true;
  if (app::ReaderIsAt(m_reader, now, ListDevices())) TryReconnect();
}
