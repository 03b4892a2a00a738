// The main window on a desktop: the desktop layout or the handheld's, the menu bar whose
// entries run the buttons' own handlers, the status bar, copying what was read, the log's
// times, and the size, place and choices the user leaves the window with.

#include <system_error>

#include "app/MainDialog.h"
#include "resources/DesktopLayout.h"
#include "resources/Resource.h"

using namespace res;

namespace {

// A label showing exactly this text has nothing read in it, so ShownValue returns an empty value
// for it and OnCopyShown leaves the clipboard as it was.
constexpr const char16_t* kNothingShown = u"....";
constexpr const char16_t* kLicense = u"License: not stated yet; ask the program's maintainers before passing it on.";

// The value of a "Label: value" text; empty when there is none to copy.
fw::WString ShownValue(const fw::WString& text) {
  // Worked example: for "Type: EM4100" the colon is at 4, so the value starts at 5, the space is
  // skipped, and "EM4100" is returned. With no colon, the whole text with its leading spaces
  // removed is the value.
  size_t from = text.find(u':');
  from = from == fw::WString::npos ? 0 : from + 1;
  while (from < text.size() && text[from] == u' ') ++from;
  const fw::WString value = text.substr(from);
  return value == kNothingShown ? fw::WString() : value;
}

}  // namespace

// Returns at once without a window or a shell. Otherwise it applies the saved choices to the menu
// checks and the layout, then restores the saved placement or centers the window.
void CMainDialog::SetUpDesktop() {
  auto* w = Window();
  if (!w || !m_shell) return;
  const app::WindowSettings& s = m_shell->settings;
  // Compact is on if either the shell asks for it or the saved setting says so, so a saved false
  // cannot turn off a compact shell.
  m_bCompact = m_shell->compact || s.compact.value_or(false);
  m_bShowTimes = s.showTimes.value_or(false);
  w->SetMenuBar(MainMenus());
  w->SetMenuCheck(IDM_COMPACT, m_bCompact);
  w->SetMenuCheck(IDM_SHOW_TIMES, m_bShowTimes);
  // The status bar first: the window's size counts it.
  UpdateStatus();
  // A null layout leaves the compact layout in place. OnCompactLayout makes the same choice when
  // the user toggles it.
  w->SetDesktopLayout(m_bCompact ? nullptr : &MainDesktopLayout());
  // Each pair ties a shown label to the menu command that copies its value, so the label becomes
  // selectable and gets its own "Copy" entry.
  for (const auto& [id, command] : {std::pair{IDC_TYPE, IDM_COPY_TYPE}, std::pair{IDC_CODE, IDM_COPY_CODE}}) {
    w->SetSelectable(id);
    w->AddMenuItem(id, u"Copy", command);
  }
  // Only the broker part of the status changes on its own, so the periodic refresh is started only
  // when a broker callback exists.
  if (m_shell->broker) SetTimer(kStatusTimerId, kStatusPeriodMs);
  if (const auto& p = s.placement) {
    w->RestorePlacement(fw::Rect{p->x, p->y, p->w, p->h});
  } else {
    w->CenterWindow();
  }
}

// Each caller fills only the field it changed and leaves the others unset. Nothing is stored
// without a shell and its remember callback.
void CMainDialog::Remember(const app::WindowSettings& changed) {
  if (m_shell && m_shell->remember) m_shell->remember(changed);
}

void CMainDialog::OnShowTimes() {
  m_bShowTimes = !m_bShowTimes;
  if (auto* w = Window()) w->SetMenuCheck(IDM_SHOW_TIMES, m_bShowTimes);
  // The whole log is rebuilt from m_timedLog with or without times, cut to kMaxLogChars and
  // scrolled to its end. Redraw stays off until all of that is done, so the change is painted
  // once.
  m_editLog.SetRedraw(false);
  m_editLog.SetWindowText(fw::BoundedText(m_timedLog.Shown(m_bShowTimes), kMaxLogChars));
  m_editLog.ScrollToEnd();
  m_editLog.SetRedraw(true);
  app::WindowSettings changed;
  changed.showTimes = m_bShowTimes;
  Remember(changed);
}

void CMainDialog::OnCompactLayout() {
  auto* w = Window();
  if (!w) return;
  m_bCompact = !m_bCompact;
  w->SetMenuCheck(IDM_COMPACT, m_bCompact);
  w->SetDesktopLayout(m_bCompact ? nullptr : &MainDesktopLayout());
  app::WindowSettings changed;
  changed.compact = m_bCompact;
  Remember(changed);
}

void CMainDialog::OnAbout() {
  // Without a shell, the version is empty and the folder shown is the application directory.
  const std::string version = m_shell ? m_shell->version : std::string();
  const std::string folder = m_shell ? m_shell->dataFolder.string() : m_services.appDir.string();
  MessageBox(u"pelmor " + fw::FromUtf8(version) +
                 u"\r\nA terminal for a low-frequency RFID reader module on a serial line.\r\n\r\n" + kLicense +
                 u"\r\n\r\nData folder (Config.ini, TrCode.txt, Sound, firmware files):\r\n" + fw::FromUtf8(folder),
             u"About pelmor", fw::MB_OK | fw::MB_ICONINFORMATION);
}

void CMainDialog::OnManual() {
  auto* w = Window();
  if (!w) return;
  fw::WString tried;
  if (m_shell) {
    // Missing entries are skipped, and errors from the check are ignored. The first existing file
    // is the only one tried: if it does not open, its path is named in the message below.
    for (const std::filesystem::path& manual : m_shell->manuals) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(manual, ec)) continue;
      if (w->OpenDocument(fw::FromUtf8(manual.string()))) return;
      tried = fw::FromUtf8(manual.string());
      break;
    }
  }
  fw::WString text = u"The manual is the page \"man pelmor\" in a terminal";
  // With nothing tried, the text simply ends with a period after "terminal".
  text += tried.empty() ? fw::WString(u".") : u", and the README " + tried + u" (no program here opens it).";
  MessageBox(text, u"Manual", fw::MB_OK | fw::MB_ICONINFORMATION);
}

void CMainDialog::OnCopyShown(int id) {
  const fw::WString value = ShownValue(GetDlgItemText(id));
  if (auto* w = Window(); w && !value.empty()) w->SetClipboardText(value);
}

void CMainDialog::OnLogDoubleClick() {
  auto* w = Window();
  if (!w) return;
  // Copies only when the caret's line yields a code; any other line leaves the clipboard
  // unchanged.
  if (const std::optional<fw::WString> code = app::TagFoundCode(w->GetCaretLine(IDC_LOG))) w->SetClipboardText(*code);
}

void CMainDialog::UpdateStatus() {
  auto* w = Window();
  if (!w || !m_shell) return;
  fw::WString connection;
  // An open handle takes precedence over m_bReaderLost, so a reconnected reader never shows as
  // lost.
  if (m_hComm != 0) {
    connection = u"Connected to " + m_strDevice;
    if (!m_strFirmware.empty()) connection += u", firmware " + fw::Widen(m_strFirmware);
  } else if (m_bReaderLost) {
    connection = u"Reader lost, waiting for it";
  } else {
    connection = u"Not connected";
  }
  w->SetStatusText(kStatusConnection, connection);
  w->SetStatusText(kStatusReads, fw::FromUtf8("Reads: " + std::to_string(m_nReads)));
  // Without a broker callback, the broker pane is never written.
  if (!m_shell->broker) return;
  const BrokerState broker = m_shell->broker();
  std::string text = broker.connected ? "Broker: connected" : "Broker: not connected";
  // Worked example: with 3 events spooled, the text reads "Broker: connected, sending 3 events"
  // while connected, or "Broker: not connected, spooling 3 events" otherwise.
  if (broker.spooled > 0)
    text += (broker.connected ? ", sending " : ", spooling ") + std::to_string(broker.spooled) + " events";
  w->SetStatusText(kStatusBroker, fw::FromUtf8(text));
}
