// The serial link of the main window: connect and disconnect, a lost reader, the write rules
// every command follows, and the receive tick; the reader port hands over the lines.

#include "app/MainDialog.h"
#include "app/PortDialog.h"
#include "download/DownloadDialog.h"
#include "device/EventSound.h"
#include "protocol/KeyList.h"
#include "resources/Resource.h"
#include "writetag/WriteTagDialog.h"

using namespace res;

namespace {

// Ends every two-byte command frame built by SendCommand.
constexpr uint8_t kCr = 0x0D;

}  // namespace

// Reads the serial layer's last error, so it must be called straight after the failing call,
// before any other serial call replaces that error.
fw::WString CMainDialog::SystemErrorText() {
  auto& serial = m_services.serial;
  return serial.ErrorText(serial.GetLastError());
}

// The one button toggles the connection. During start-up, a failed open follows the EndProgram
// path instead of only telling the user.
void CMainDialog::OnConnect() {
  if (m_hComm != 0) {
    Disconnect(DisconnectKind::User);
    return;
  }
  Connect(m_bStarting ? OpenFailure::EndProgram : OpenFailure::Tell);
}

// Serves both the user's disconnect and a lost reader. The success sound and log line come only
// with User; Lost emits "reader_lost" and sets m_bReaderLost so the status shows the wait. The
// connect button stays disabled until teardown ends.
void CMainDialog::Disconnect(DisconnectKind kind) {
  auto& serial = m_services.serial;
  m_btnConnect.EnableWindow(false);
  if (kind == DisconnectKind::User) PlayEventSound(device::kSoundDisconnectOk);
  KillTimer(m_nTimerId);
  // The port reader is closed before the serial handle, so it no longer uses a handle that is
  // about to close.
  m_port.Close();
  m_btnGetVersion.EnableWindow(false);
  m_btnRead.EnableWindow(false);
  m_btnWrite.EnableWindow(false);
  m_btnConnect.SetWindowText(u"Connect");
  serial.Close(m_hComm);
  m_hComm = 0;
  if (kind == DisconnectKind::User) AppendLog(u"Successfully disconnected!\r\n");
  Emit(kind == DisconnectKind::User ? "disconnected" : "reader_lost");
  if (SwitchReaderOff() != 0) AppendLog(u"Switch reader off Error \r\n");
  m_btnConnect.EnableWindow(true);
  m_strFirmware.clear();
  m_bReaderLost = kind == DisconnectKind::Lost;
  UpdateStatus();
}

// Returns false only when the port does not open. An open port returns true even when switching
// the reader on fails.
bool CMainDialog::Connect(OpenFailure onFailure) {
  auto& serial = m_services.serial;
  m_btnConnect.EnableWindow(false);
  // These defaults are reset before every open. The device chosen in the port dialog replaces the
  // port name, and the baud rate and data bits feed the line state set below.
  m_strPort = u"COM1:";
  m_nBaudRate = 9600;
  m_nDataBits = 8;

  m_hComm = serial.Open(m_bPortChosen ? m_strDevice : m_strPort);
  if (m_hComm == 0) {
    m_hComm = 0;
    m_btnConnect.EnableWindow(true);
    m_portProblem = OpenProblem();
    m_lastOpenFailure = app::ClassifyOpenError(serial.GetLastError());
    // The reader is identified again only when the device path differs from the one last
    // identified.
    if (m_reader.path != fw::ToUtf8(m_strDevice)) m_reader = app::IdentifyReader(fw::ToUtf8(m_strDevice), {}, {});
    UpdateStatus();
    // Quiet failures update the status only: no sound, log line, message box or reader watch.
    if (onFailure == OpenFailure::Quiet) return false;
    PlayEventSound(device::kSoundConnectError);
    AppendLog(u"ERROR while opening comport\r\n");
    m_btnHide.EnableWindow(false);
    MessageBox(
        u"ERROR while opening comport\r\n"
        u"Maybe another Pelmor application is running?\r\n"
        u"When not than probably the comport is not right configured, "
        u"walk through 'Step1' of the Pelmor software manual.",
        u"Error", fw::MB_OK | fw::MB_ICONERROR);
    // Without the port dialog only a failed start ends the program; a later "Connect"
    // leaves the window for the user to try again once the reader is there.
    if (onFailure == OpenFailure::EndProgram) m_bOpenFailed = true;
    // Only a failed start with the port dialog never used closes the window. Every other failure
    // keeps watching for the reader, and may open the port dialog after kPortDialogDelayMs through
    // OnTimer.
    if (onFailure == OpenFailure::EndProgram && m_portDialogUse == PortDialogUse::Never) {
      DestroyWindow();
    } else {
      m_btnHide.EnableWindow(true);
      WatchForReader();
      if (m_portDialogUse == PortDialogUse::OnOpenFailure) SetTimer(kPortDialogTimerId, kPortDialogDelayMs);
    }
    return false;
  }
  // A successful open clears all the failure and loss state kept from earlier attempts.
  StopWatchingForReader();
  m_lastOpenFailure = app::PortFailure::NoDevice;
  m_bLostWhileSending = false;
  m_bOpenFailed = false;
  m_bReaderLost = false;
  IdentifyReader();

  PlayEventSound(device::kSoundConnectOk);
  if (SwitchReaderOn() != 0) {
    // The port stays open with the driver's settings; the next press closes it.
    AppendLog(u"Switch reader on Error\r\n");
    m_btnConnect.EnableWindow(true);
    return true;
  }
  AppendLog(u"Connected...\r\n");
  if (m_events) m_events->SetPort(fw::ToUtf8(m_strDevice));
  Emit("connected");

  platform::CommTimeouts timeouts;
  serial.GetCommTimeouts(m_hComm, timeouts);
  // With these Win32 values, a read returns at once with whatever bytes are already buffered,
  // possibly none, so neither polling nor a tick ever blocks.
  timeouts.ReadIntervalTimeout = platform::MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  if (!serial.SetCommTimeouts(m_hComm, timeouts)) AppendLog(u"Timeout: " + SystemErrorText());

  platform::Dcb dcb;
  serial.GetCommState(m_hComm, dcb);
  dcb.BaudRate = static_cast<uint32_t>(m_nBaudRate);
  dcb.ByteSize = m_nDataBits;
  // In the Win32 line state, parity 0 with stop bits 0 means no parity and one stop bit. A failure
  // here is only logged, and the port stays open.
  dcb.Parity = 0;
  dcb.StopBits = 0;
  dcb.fParity = true;
  if (!serial.SetCommState(m_hComm, dcb)) AppendLog(u"CommState: " + SystemErrorText() + u"\r\n");

  m_btnConnect.SetWindowText(u"Disconnect");
  m_btnGetVersion.EnableWindow(true);
  m_btnRead.EnableWindow(true);
  // The receive tick starts before the port reader opens. UpdateReceiveTick then stops it again
  // for a watched port that has nothing to do yet.
  m_nTimerId = SetTimer(kReceiveTimerId, kReceivePeriodMs);
  m_port.Open(m_hComm);
  UpdateReceiveTick();
  TakeScanKeys();
  m_btnConnect.EnableWindow(true);
  UpdateStatus();
  return true;
}

// Depends on the serial layer's last error, so it is only meaningful straight after a failed call.
bool CMainDialog::IsDeviceGone() const { return m_services.serial.GetLastError() == platform::kErrDeviceGone; }

void CMainDialog::OnReaderLost() {
  // Does nothing once the handle is closed, so a second report of the same loss is ignored.
  if (m_hComm == 0) return;
  AppendLog(u"Reader lost on " + m_strDevice + u"\r\n");
  PlayEventSound(device::kSoundConnectError);
  Disconnect(DisconnectKind::Lost);
  if (m_pWriteTagDlg && m_pWriteTagDlg->IsWindow()) m_pWriteTagDlg->OnReaderLost();
  if (m_pDownloadDlg && m_pDownloadDlg->IsWindow()) m_pDownloadDlg->OnReaderLost();
  WatchForReader();
}

// Loss found by a write is acted on from the receive tick rather than inside WriteAll, so a
// sending loop keeps its handle until it returns.
void CMainDialog::CheckLostWhileSending() {
  if (!m_bLostWhileSending) return;
  m_bLostWhileSending = false;
  OnReaderLost();
}

void CMainDialog::TakeScanKeys() {
  auto& keys = m_services.hotKeys;
  // Where the platform has no step to free the keys from the system, they are registered
  // without it.
  keys.ReleaseFromSystem(platform::MOD_KEYUP, platform::VK_F22);
  // Both scan keys are registered with MOD_KEYUP so OnHotKey gets presses and releases. A failure
  // is only logged.
  if (!keys.Register(kHotKeyF22, platform::MOD_KEYUP, platform::VK_F22)) AppendLog(u"Hotkey failed F22\r\n");
  keys.ReleaseFromSystem(platform::MOD_KEYUP, platform::VK_F24);
  if (!keys.Register(kHotKeyF24, platform::MOD_KEYUP, platform::VK_F24)) AppendLog(u"Hotkey failed F24\r\n");
}

bool CMainDialog::WriteAll(const uint8_t* data, size_t size) {
  size_t written = 0;
  // A short write counts as failure even when the call itself succeeds.
  if (m_services.serial.Write(m_hComm, data, size, written) && written == size) return true;
  if (IsDeviceGone()) {
    m_bLostWhileSending = true;
    UpdateReceiveTick();
  }
  return false;
}

int CMainDialog::SendCommand(char letter) {
  if (m_hComm == 0) {
    AppendLog(u"No communication \r\n");
    AppendLog(u"First connect \r\n");
    return -1;
  }
  // Worked example: the letter 'R' goes out as the bytes 0x52 0x0D.
  const uint8_t frame[2] = {static_cast<uint8_t>(letter), kCr};
  if (WriteAll(frame, sizeof frame)) return 0;
  AppendLog(u"Commando not send \r\n");
  return -1;
}

void CMainDialog::SendBytes(std::string_view bytes) {
  // One write per byte. Each failure is logged and the loop carries on with the rest.
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (!WriteAll(&b, 1)) AppendLog(u"Commando not send \r\n");
  }
}

void CMainDialog::SendKeyListBytes(const fw::WString& keys) {
  // The key list is parsed into bytes and sent one byte at a time, each failure logged on its own.
  for (uint8_t b : protocol::ParseKeyList(keys))
    if (!WriteAll(&b, 1)) AppendLog(u"Commando not send \r\n");
}

void CMainDialog::OnTimer(unsigned id) {
  if (id == kReconnectTimerId) {
    OnReconnectTimer();
    return;
  }
  if (id == kStatusTimerId) {
    UpdateStatus();
    return;
  }
  if (id == kPortDialogTimerId) {
    // Killing the timer first makes the port dialog a one-shot.
    KillTimer(kPortDialogTimerId);
    OnOpenPortDialog();
    return;
  }
  if (id != kReceiveTimerId) return;

  // While the scan key is held in hidden mode, a key event goes out every kScanKeyTicks + 2 ticks.
  // Worked example: with kScanKeyTicks 3, the count runs 0 to 4 over four ticks, and the fifth
  // tick sends the key and resets the count.
  if (m_bHidden && m_bScanKeyDown) {
    if (m_nKeyTicks <= kScanKeyTicks) {
      ++m_nKeyTicks;
    } else {
      m_services.keys.KeybdEvent(kScanKeyVk, 0, 0, 0);
      m_nKeyTicks = 0;
    }
  }
  // Runs even with no handle open; only the checks after it need one.
  m_port.Tick();
  if (m_hComm == 0) return;
  CheckLostWhileSending();
  UpdateReceiveTick();
}

// A watched port needs the receive tick only while it has work: the staleness check of a
// partial line, the held scan key's key injection, a loss found by a write. A polled port
// needs it always.
void CMainDialog::UpdateReceiveTick() {
  if (!m_port.Watched() || m_hComm == 0) return;
  const bool needed = m_port.NeedsTick() || m_bScanKeyDown || m_bLostWhileSending;
  // Changes the timer only when the need and its state differ. Worked example: a running timer
  // that is no longer needed is killed and m_nTimerId is set to 0.
  if (needed == (m_nTimerId != 0)) return;
  if (needed) {
    m_nTimerId = SetTimer(kReceiveTimerId, kReceivePeriodMs);
  } else {
    KillTimer(kReceiveTimerId);
    m_nTimerId = 0;
  }
}
