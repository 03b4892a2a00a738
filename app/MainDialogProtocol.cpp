// The reader protocol of the main window: the commands it sends, the handling of every
// line the reader sends, the reader's settings, the log and the tag display.

#include "app/MainDialog.h"
#include "device/EventSound.h"
#include "download/DownloadDialog.h"
#include "protocol/ReaderConfig.h"
#include "protocol/ResponseParser.h"
#include "protocol/TagTable.h"
#include "resources/Resource.h"
#include "writetag/WriteTagDialog.h"

using namespace res;

namespace {

// A marker rather than a tag: ShowTag compares against it and shows dots in place of type and
// code.
constexpr const char16_t* kNoTag = u"NoTag";

// Only the checked state counts; any other state of the button reads as not checked.
bool Checked(const fw::CButton& b) { return b.GetCheck() == fw::BST_CHECKED; }

// Callers pass masked bytes such as option & kOptUseTrigger, so any nonzero bit gives the checked
// state.
int CheckOf(bool on) { return on ? fw::BST_CHECKED : fw::BST_UNCHECKED; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Commands

void CMainDialog::OnGetVersion() {
  // Start of the start-up chain: the reader's 'V' line reaches HandleVersionReport, which goes on
  // to OnRead; a nonzero result from SendCommand is treated as a failure to send.
  if (SendCommand('V') != 0) AppendLog(u"Get Version Error \r\n");
}

void CMainDialog::OnRead() {
  // The settings are loaded right after sending, without waiting; the reader's answer comes later
  // as a 'C' line to HandleConfigReply.
  if (SendCommand('C') != 0) AppendLog(u"Get Version Error \r\n");
  LoadSettings();
}

void CMainDialog::RequestTagTypes() {
  // Sent only from HandleConfigReply for a reader whose version report did not mark type
  // configuration; its answer comes back as an 'R' line.
  if (SendCommand('R') != 0) AppendLog(u"Get Version Error \r\n");
}

void CMainDialog::OnTrigger() {
  // The reader answers with 'S' lines, which HandleScanStatus turns into the start and the end of
  // a scan.
  if (SendCommand('S') != 0) AppendLog(u"Send Trigger Error \r\n");
}

// ---------------------------------------------------------------------------------------
// Lines from the reader

void CMainDialog::OnReaderLine(const std::string& line) {
  // An empty line gives '\0', which falls to the default case and is read as a tag line.
  const char first = line.empty() ? '\0' : line[0];
  // Capital letters are the reader's answers and reports; 'c' and 'r' are the echoes of the
  // configuration and tag-type commands sent by OnWrite and WriteTagTypes.
  switch (first) {
    case 'V':
      HandleVersionReport(line);
      return;
    case 'S':
      HandleScanStatus(line);
      return;
    case 'X':
      AppendLog(u"Reset Reader:\r\n");
      AppendLog(fw::Widen(line));
      return;
    case 'C':
      HandleConfigReply(line);
      return;
    case 'R':
      HandleTagTypeReply(line);
      return;
    case 'c':
      HandleConfigEcho(line);
      return;
    case 'r':
      HandleTagTypeEcho(line);
      return;
    case 'I':
      // 'I' and 'w' lines go only to an open download or write-tag dialog; with neither open they
      // are dropped.
      if (m_pDownloadDlg && m_pDownloadDlg->IsWindow()) m_pDownloadDlg->OnReaderAnswer(line);
      return;
    case 'w':
      if (m_pWriteTagDlg && m_pWriteTagDlg->IsWindow()) m_pWriteTagDlg->OnReaderAnswer(line);
      return;
    default:
      HandleTagLine(line);
      return;
  }
}

void CMainDialog::HandleVersionReport(const std::string& line) {
  const protocol::VersionReport report = protocol::ParseVersionReport(line);
  // Decides in HandleConfigReply whether the tag types come in the configuration line or need a
  // separate 'R' request.
  m_bTypeConfig = report.typeConfig;
  m_strFirmware = report.firmware;
  UpdateStatus();
  AppendLog(u"Firmwareversion: ");
  AppendLog(fw::Widen(report.firmware));
  AppendLog(u"\r\n");
  AppendLog(u"Commandset: ");
  AppendLog(fw::Widen(report.commandSet));
  AppendLog(u"\r\n");
  AppendLog(u"Version: ");
  AppendLog(u"Pelmor (WCE) v3.05");
  Emit("version", {{"firmware", report.firmware}, {"command_set", report.commandSet}, {"raw", line}});
  // The "Version: " line has no line end of its own; AppendLog puts this prefix before the next
  // text once and then clears it.
  m_strLogPrefix = u"\r\n";
  // Blocks for kConfigDelayMs, then asks for the settings, the next step of the start-up chain.
  Sleep(kConfigDelayMs);
  OnRead();
}

void CMainDialog::HandleScanStatus(const std::string& line) {
  switch (protocol::ParseScanStatus(line)) {
    // A scan has started: the tag display is cleared and the trigger stays disabled until a result
    // line enables it again.
    case protocol::ScanStatus::Started:
      AppendLog(u"scanning now...\r\n");
      ShowTag(kNoTag, kNoTag);
      m_btnTrigger.EnableWindow(false);
      if (m_bHidden) ShowWindow(true);
      PlayEventSound(device::kSoundStartScanning);
      return;
    case protocol::ScanStatus::NoTag:
    // Both endings share one path; the line is parsed a second time only to pick the text and the
    // sound.
    case protocol::ScanStatus::SameTag: {
      const bool same = protocol::ParseScanStatus(line) == protocol::ScanStatus::SameTag;
      AppendLog(same ? u"same tag found!\r\n" : u"no tag found!\r\n");
      m_btnTrigger.EnableWindow(true);
      // With the window hidden, it is shown only for the time of the scan and the reader is
      // switched off after the result.
      if (m_bHidden) {
        ShowWindow(false);
        if (SwitchReaderOff() != 0) AppendLog(u"Switch reader off Error \r\n");
      }
      PlayEventSound(same ? device::kSoundSameTagFound : device::kSoundNoTagFound);
      return;
    }
    case protocol::ScanStatus::Ignored:
      return;
  }
}

void CMainDialog::HandleTagLine(const std::string& line) {
  // The no-space box is handed to the parser; the trigger button is set from its box before the
  // type is checked, so even a dropped line re-enables it.
  const protocol::TagLine tag = protocol::ParseTagLine(line, Checked(m_chkNoSpace));
  m_btnTrigger.EnableWindow(Checked(m_chkUseTrigger));
  const fw::WString typeName = protocol::TagTypeName(tag.typeCode);
  // A type code without a name ends here: nothing is shown, counted or emitted.
  if (typeName == protocol::kUnknownType) return;

  const fw::WString code = fw::Widen(tag.code);
  Sleep(kTagShowDelayMs);
  ShowTag(typeName, code);
  ++m_nReads;
  UpdateStatus();
  Emit("tag", {{"type", fw::ToUtf8(typeName)}, {"code", tag.code}, {"raw", line}});
  // With the window visible the code is logged and passed to an open write-tag dialog; hidden, it
  // is emitted through EmitCode and the reader switched off.
  if (!m_bHidden) {
    AppendLog(u"Tag found! (" + code + u") \r\n");
    PlayEventSound(device::kSoundTagFound);
    if (m_pWriteTagDlg && m_pWriteTagDlg->IsWindow()) m_pWriteTagDlg->ShowTagCode(code);
    return;
  }
  ShowWindow(false);
  EmitCode(code);
  if (SwitchReaderOff() != 0) AppendLog(u"Switch reader off Error \r\n");
  PlayEventSound(device::kSoundTagFound);
}

// ---------------------------------------------------------------------------------------
// Log and display

void CMainDialog::AppendLog(const fw::WString& text) {
  // Empty text or no window: nothing is logged, the prefix is kept for later and the observer is
  // not called.
  if (text.empty()) return;
  if (!IsWindow()) return;
  const fw::WString added = m_strLogPrefix + text;
  // Drawing is off during the append and the scroll, so the control repaints once.
  m_editLog.SetRedraw(false);
  // Only the ends of the log change: the newest part is kept, starting at a line of its
  // own where there is one, and the cost stays that of the text added. Shown with times,
  // each line starts with the time it began.
  m_editLog.AppendText(m_timedLog.Add(added, app::LocalMsOfDayNow(), m_bShowTimes), kMaxLogChars);
  m_editLog.ScrollToEnd();
  m_editLog.SetRedraw(true);
  m_strLogPrefix.clear();
  // The observer gets the text with its prefix but without the times the timed log adds.
  if (m_logObserver) m_logObserver(added);
}

void CMainDialog::ShowTag(const fw::WString& type, const fw::WString& code) {
  // Either argument equal to kNoTag clears both lines, so ShowTag(kNoTag, kNoTag) is the way to
  // empty the display.
  if (type == kNoTag || code == kNoTag) {
    m_staticType.SetWindowText(u"Type: ....");
    m_staticCode.SetWindowText(u"Code: ....");
    return;
  }
  m_staticType.SetWindowText(u"Type: " + type);
  m_staticCode.SetWindowText(u"Code: " + code);
}

void CMainDialog::OnClear() {
  // The timed log is cleared with the control, so its record and the shown text start empty
  // together.
  m_timedLog.Clear();
  m_editLog.SetWindowText(u"");
}

void CMainDialog::OnClearCode() { ShowTag(kNoTag, kNoTag); }

// ---------------------------------------------------------------------------------------
// Reader configuration

namespace {

// A pointer to member lets one table drive reading and writing: this->*box reaches the same
// checkbox for a given bit everywhere.
struct BitBox {
  uint8_t bit;
  fw::CButton CMainDialog::*box;
};

// Eight entries, one per bit of a byte, each bit once; every read or build of a types byte goes
// through this table, so a bit always meets the same checkbox.
constexpr BitBox kTagTypeBoxes[] = {
    {0x80, &CMainDialog::m_chkReadPSK1}, {0x40, &CMainDialog::m_chkReadPSK2},    {0x20, &CMainDialog::m_chkReadKeswin},
    {0x10, &CMainDialog::m_chkReadFlex}, {0x08, &CMainDialog::m_chkReadIsoFdxB}, {0x04, &CMainDialog::m_chkReadFecava},
    {0x02, &CMainDialog::m_chkReadAvid}, {0x01, &CMainDialog::m_chkReadAsk},
};

}  // namespace

void CMainDialog::HandleConfigReply(const std::string& line) {
  // The raw line is always emitted; the decoded option and ISO flags are added only when fields 1
  // and 3 are present.
  events::Fields fields{{"raw", line}};
  if (auto option = protocol::HexField(line, 1)) {
    fields.insert(fields.end(), {{"use_trigger", (*option & protocol::kOptUseTrigger) != 0},
                                 {"read_once", (*option & protocol::kOptReadOnce) != 0},
                                 {"led_on", (*option & protocol::kOptLedOn) != 0},
                                 {"led_after_read", (*option & protocol::kOptLedAfterRead) != 0}});
  }
  if (auto iso = protocol::HexField(line, 3)) {
    fields.insert(fields.end(),
                  {{"iso_country", (*iso & protocol::kIsoCountry) != 0}, {"iso_hex", (*iso & protocol::kIsoHex) != 0}});
  }
  Emit("config", fields);
  // A field the line does not hold completely is not applied.
  if (auto option = protocol::HexField(line, 1)) {
    m_chkUseTrigger.SetCheck(CheckOf(*option & protocol::kOptUseTrigger));
    m_chkReadOnce.SetCheck(CheckOf(*option & protocol::kOptReadOnce));
    m_chkLedOn.SetCheck(CheckOf(*option & protocol::kOptLedOn));
    m_chkLedAfterRead.SetCheck(CheckOf(*option & protocol::kOptLedAfterRead));
  }
  // Set from the box whether or not field 1 came, so a short line leaves the trigger as the box
  // already stood.
  m_btnTrigger.EnableWindow(Checked(m_chkUseTrigger));
  if (auto iso = protocol::HexField(line, 3)) {
    m_chkIsoCountry.SetCheck(CheckOf(*iso & protocol::kIsoCountry));
    m_chkIsoHex.SetCheck(CheckOf(*iso & protocol::kIsoHex));
  }
  // A reader with type configuration sends its chosen types in field 5 and its supported types in
  // field 7; any other reader is asked with 'R' after a delay.
  if (m_bTypeConfig) {
    if (auto types = protocol::HexField(line, 5))
      for (const auto& b : kTagTypeBoxes) (this->*b.box).SetCheck(CheckOf(*types & b.bit));
    if (auto supported = protocol::HexField(line, 7)) {
      // Unsupported types are hidden and disabled; the ISO options are shown only when the ISO
      // FDX-B type is among those supported.
      for (const auto& b : kTagTypeBoxes) (this->*b.box).ShowWindow((*supported & b.bit) != 0);
      const bool iso = (*supported & protocol::kTypeIsoFdxB) != 0;
      m_chkIsoCountry.ShowWindow(iso);
      m_chkIsoHex.ShowWindow(iso);
      for (const auto& b : kTagTypeBoxes) (this->*b.box).EnableWindow((*supported & b.bit) != 0);
    }
  } else {
    Sleep(kTagTypeRequestDelayMs);
    RequestTagTypes();
  }
  // Runs last, so a reply that sets both ISO boxes still ends with the hex option unticking and
  // disabling the country one.
  UpdateIsoOptions();
}

void CMainDialog::HandleTagTypeReply(const std::string& line) {
  // The field layout differs from the configuration reply: types in 1, HDX in 3, supported types
  // in 5, supported HDX in 7.
  if (auto supported = protocol::HexField(line, 5))
    for (const auto& b : kTagTypeBoxes) (this->*b.box).ShowWindow((*supported & b.bit) != 0);
  if (auto hdxSupported = protocol::HexField(line, 7)) m_chkHdx.ShowWindow((*hdxSupported & protocol::kHdx) != 0);
  if (auto types = protocol::HexField(line, 1))
    for (const auto& b : kTagTypeBoxes) (this->*b.box).SetCheck(CheckOf(*types & b.bit));
  if (auto hdx = protocol::HexField(line, 3)) m_chkHdx.SetCheck(CheckOf(*hdx & protocol::kHdx));
}

void CMainDialog::OnWriteButton() {
  // Only the user's press resets the resend counts and the give-up mark; resends call OnWrite
  // directly and keep their counts.
  m_nResendC = 0;
  m_nResendR = 0;
  m_bWriteGivenUp = false;
  OnWrite();
}

void CMainDialog::OnWrite() {
  // Settings are saved before the connection check, so they are kept even when nothing can be
  // sent.
  SaveSettings();
  if (m_hComm == 0) {
    MessageBox(u"Application not connected, first connect.", u"Information", fw::MB_OK | fw::MB_ICONINFORMATION);
    return;
  }
  uint8_t option = 0;
  if (Checked(m_chkUseTrigger)) option |= protocol::kOptUseTrigger;
  if (Checked(m_chkReadOnce)) option |= protocol::kOptReadOnce;
  if (Checked(m_chkLedOn)) option |= protocol::kOptLedOn;
  if (Checked(m_chkLedAfterRead)) option |= protocol::kOptLedAfterRead;
  uint8_t iso = 0;
  if (Checked(m_chkIsoCountry)) iso |= protocol::kIsoCountry;
  if (Checked(m_chkIsoHex)) iso |= protocol::kIsoHex;
  uint8_t types = 0;
  for (const auto& b : kTagTypeBoxes)
    if (Checked(this->*b.box)) types |= b.bit;

  const std::string command = protocol::BuildConfigCommand(option, iso, types);
  // The command is kept to compare with the reader's 'c' echo; the configuration counts as
  // accepted only after a good echo.
  m_strCmdC = fw::Widen(command);
  m_bConfigAccepted = false;
  SendBytes(command);
  SendKeyListBytes(u"0D");
  // Every write sends both commands, the tag-type one after kTagTypeWriteDelayMs, and each echo is
  // judged on its own.
  Sleep(kTagTypeWriteDelayMs);
  WriteTagTypes();
}

void CMainDialog::WriteTagTypes() {
  // Without a connection nothing is sent and m_strCmdR keeps the previous command.
  if (m_hComm == 0) return;
  uint8_t types = 0;
  for (const auto& b : kTagTypeBoxes)
    if (Checked(this->*b.box)) types |= b.bit;
  const uint8_t hdx = Checked(m_chkHdx) ? protocol::kHdx : 0;
  const std::string command = protocol::BuildTagTypeCommand(types, hdx);
  m_strCmdR = fw::Widen(command);
  SendBytes(command);
  SendKeyListBytes(u"0D");
}

void CMainDialog::HandleConfigEcho(const std::string& line) {
  // Once the write is given up, later echoes change nothing until the user presses Write again.
  if (m_bWriteGivenUp) return;
  if (protocol::IsGoodEcho(line, fw::Narrow(m_strCmdC))) {
    m_nResendC = 0;
    m_bConfigAccepted = true;
    return;
  }
  // A bad echo resends both commands through OnWrite; with kMaxResends bad echoes already resent,
  // the next bad one gives up instead.
  if (m_nResendC >= kMaxResends) {
    GiveUpWrite();
    return;
  }
  AppendLog(u"Send 'c' again \r\n");
  ++m_nResendC;
  OnWrite();
}

void CMainDialog::HandleTagTypeEcho(const std::string& line) {
  if (m_bWriteGivenUp) return;
  if (protocol::IsGoodEcho(line, fw::Narrow(m_strCmdR))) {
    m_nResendR = 0;
    // The echo of a tag-type command sent after a refused configuration command (the
    // resend of both is on its way, or was given up) does not mean the configuration is
    // written.
    if (!m_bConfigAccepted) return;
    // Reached only with a good 'r' echo after a good 'c' echo; Write stays disabled until an
    // option changes.
    AppendLog(u"Configuration written.\r\n");
    m_btnWrite.EnableWindow(false);
    return;
  }
  // A bad tag-type echo resends only the tag-type command, with its own count.
  if (m_nResendR >= kMaxResends) {
    GiveUpWrite();
    return;
  }
  AppendLog(u"Send 'r' again \r\n");
  ++m_nResendR;
  WriteTagTypes();
}

void CMainDialog::GiveUpWrite() {
  // The reader keeps answering wrongly: stop here and leave "Write" to the user, enabled,
  // since the settings shown are not the reader's. The answers to the commands still on
  // their way are not looked at: the write has ended, once.
  m_bWriteGivenUp = true;
  AppendLog(u"Configuration not written.\r\n");
  m_btnWrite.EnableWindow(true);
}

void CMainDialog::OnOptionChanged() {
  // Any change to an option makes the settings shown differ from the reader's, so Write is offered
  // again.
  m_btnWrite.SetWindowText(u"Write");
  m_btnWrite.EnableWindow(true);
  UpdateIsoOptions();
}

void CMainDialog::UpdateIsoOptions() {
  // Hex and country exclude each other: ticking hex unticks and disables country, and unticking
  // hex only enables it again without ticking it.
  if (Checked(m_chkIsoHex)) {
    m_chkIsoCountry.EnableWindow(false);
    m_chkIsoCountry.SetCheck(fw::BST_UNCHECKED);
  } else {
    m_chkIsoCountry.EnableWindow(true);
  }
}
