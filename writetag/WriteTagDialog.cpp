/*
 * Runs a dialog that writes a typed code, or a block-count setting, to a transponder through the
 * serial port the main window opened, one step per timer tick. The buttons only check input and
 * start the write timer. Step then moves m_nState from Start through Check, Encode and SendBlock
 * (or straight to SendBlocksSetting), Wait and AnswerOk to Done or Failed, and the writetag
 * helpers pick each next state. Reader answers and a lost reader come in from outside through
 * OnReaderAnswer and OnReaderLost. m_bInTimer keeps those transitions and nested ticks from
 * cutting into a running step. Finished codes go back into the combo box and into the code-list
 * file.
 */
#include "writetag/WriteTagDialog.h"

#include "resources/Resource.h"
#include "resources/Templates.h"

using namespace res;
using writetag::WriteState;

namespace {

// Beep types passed to m_sound: the default beep marks the start of a run and Done; the
// exclamation beep marks a rejected code in Check and every Failed question.
constexpr uint32_t kBeepDefault = 0;
constexpr uint32_t kBeepExclamation = 0x30;

}  // namespace

// The code list is kept in a file under appDir. Controls and command handlers are bound here,
// before the window exists; their values are set in OnInitDialog.
CWriteTagDialog::CWriteTagDialog(fw::IHost& host, platform::ISerialPorts& serial, platform::ISound& sound,
                                 platform::CommHandle hComm, std::filesystem::path appDir, LogSink log)
    : fw::CDialog(host, res::WriteTagTemplate()),
      m_hComm(hComm),
      m_serial(serial),
      m_sound(sound),
      m_codeList(appDir / writetag::kCodeListFileName),
      m_log(std::move(log)) {
  m_radioBlocks3.Bind(*this, IDC_WT_BLOCKS3);
  m_radioBlocks5.Bind(*this, IDC_WT_BLOCKS5);
  m_radioBlocks7.Bind(*this, IDC_WT_BLOCKS7);
  m_comboCode.Bind(*this, IDC_WT_CODE);
  m_staticStatus.Bind(*this, IDC_WT_STATUS);

  MapClicked(IDC_WT_HELP, [this] { OnButtonHelp(); });
  // All three radio buttons share one handler, and each lambda captures its own id so the handler
  // knows which was clicked.
  for (int id : {IDC_WT_BLOCKS3, IDC_WT_BLOCKS5, IDC_WT_BLOCKS7}) MapClicked(id, [this, id] { OnRadioBlocks(id); });
  MapClicked(IDC_WT_WRITE_BLOCKS, [this] { OnButtonWriteBlocks(); });
  MapClicked(IDC_WT_CLEAR, [this] { OnButtonClear(); });
  MapClicked(IDC_WT_CLEAR_LIST, [this] { OnButtonClearList(); });
  MapClicked(IDC_WT_WRITE_CODE, [this] { OnButtonWriteCode(); });
  MapCommand(IDC_WT_CODE, fw::Notify::EditChange, [this] { OnCodeEditChange(); });
}

// The base OnInitDialog runs first so the bound controls have windows before the list is filled
// and three blocks is checked as the default.
bool CWriteTagDialog::OnInitDialog() {
  fw::CDialog::OnInitDialog();
  LoadCodeList();
  m_radioBlocks3.SetCheck(fw::BST_CHECKED);
  m_radioBlocks5.SetCheck(fw::BST_UNCHECKED);
  m_radioBlocks7.SetCheck(fw::BST_UNCHECKED);
  return true;
}

// ---------------------------------------------------------------------------------------
// The code list

// A file that cannot be used costs the list or the record of a code, never the write
// itself: each failure is one line in the main window's log, a missing file nothing.

void CWriteTagDialog::LoadCodeList() {
  std::vector<std::string> entries;
  // Entries are added to the combo whatever the result, so a partly read file still fills the
  // list.
  const platform::FileResult r = m_codeList.Load(entries);
  if (!r.Ok() && !r.Missing()) Log(u"TrCode.txt not read: " + fw::FromUtf8(r.reason) + u"\r\n");
  for (const std::string& entry : entries) m_comboCode.AddString(fw::Widen(entry));
}

// Called from Done in both modes, so each successful run adds one line with the current code text.
void CWriteTagDialog::AppendCodeToFile(const fw::WString& code) {
  const platform::FileResult r = m_codeList.Append(fw::Narrow(code));
  if (!r.Ok()) Log(u"TrCode.txt not updated: " + fw::FromUtf8(r.reason) + u"\r\n");
}

void CWriteTagDialog::OnButtonClearList() {
  const platform::FileResult r = m_codeList.Clear();
  if (!r.Ok()) Log(u"TrCode.txt not cleared: " + fw::FromUtf8(r.reason) + u"\r\n");
  // The combo is emptied even when clearing the file failed, so list and file can differ until the
  // next load.
  m_comboCode.ResetContent();
}

// Empties only the edit text; the drop-down list stays.
void CWriteTagDialog::OnButtonClear() { m_comboCode.SetWindowText(u""); }

// Exactly one radio is left checked, which is what SelectedBlockCount relies on.
void CWriteTagDialog::OnRadioBlocks(int id) {
  m_radioBlocks3.SetCheck(id == IDC_WT_BLOCKS3 ? fw::BST_CHECKED : fw::BST_UNCHECKED);
  m_radioBlocks5.SetCheck(id == IDC_WT_BLOCKS5 ? fw::BST_CHECKED : fw::BST_UNCHECKED);
  m_radioBlocks7.SetCheck(id == IDC_WT_BLOCKS7 ? fw::BST_CHECKED : fw::BST_UNCHECKED);
}

// ---------------------------------------------------------------------------------------
// Buttons and checks

void CWriteTagDialog::OnButtonWriteCode() {
  const fw::WString code = CodeText();
  // A code must be 1 to MAX_CODE_CHARS characters long and may hold only spaces, ASCII digits and
  // ASCII letters. For example, "AB 12" passes, while "A-1" stops at '-' and so does any accented
  // letter.
  if (code.size() < 1) {
    MessageBox(fw::FormatInt("Not enough characters filled in. Code should exists of min. %d characters.", 1), u"Info",
               fw::MB_OK | fw::MB_ICONINFORMATION);
    return;
  }
  if (code.size() > MAX_CODE_CHARS) {
    MessageBox(fw::FormatInt("Too much characters filled in. Code should exists of max. %d characters.",
                             static_cast<int>(MAX_CODE_CHARS)),
               u"Info", fw::MB_OK | fw::MB_ICONINFORMATION);
    return;
  }
  for (char16_t c : code) {
    const bool ok = c == u' ' || (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    if (!ok) {
      MessageBox(u"Input not valid, only numbers between 0 and 9 and characters between aA and zZ.", u"Warning",
                 fw::MB_OK | fw::MB_ICONWARNING);
      return;
    }
  }
  // Pressed during a run, the button only starts the step timer again: the run goes on in
  // its state, and in the mode it was started in.
  if (m_bTimerRunning) {
    if (SetTimer(kWriteTimerId, kWritePeriodMs) == 0)
      MessageBox(u"Unable to obtain timer.", u"System ERROR", fw::MB_OK | fw::MB_ICONERROR);
    return;
  }
  // A fresh run in code mode; Step starts it at whatever m_nState holds, which is Start after
  // Finish or ReadyForNext.
  m_bBlocksMode = false;
  StartProcedureTimer();
}

void CWriteTagDialog::OnButtonWriteBlocks() {
  // Only from Start: the blocks run skips Check and Encode and sends the setting frame at once.
  if (m_nState != WriteState::Start) {
    MessageBox(u"System in wrong state, try it on later.", u"Warning", fw::MB_OK | fw::MB_ICONWARNING);
    return;
  }
  m_bBlocksMode = true;
  SetState(WriteState::SendBlocksSetting);
  StartProcedureTimer();
}

void CWriteTagDialog::OnCodeEditChange() {
  fw::WString text = CodeText();
  // When the text is one character over the limit, the last character is dropped: MAX_CODE_CHARS +
  // 1 characters become MAX_CODE_CHARS.
  if (text.size() <= MAX_CODE_CHARS) return;
  MessageBox(fw::FormatInt("Code may not exist of more than %d characters.", static_cast<int>(MAX_CODE_CHARS)),
             u"Information", fw::MB_OK | fw::MB_ICONINFORMATION);
  text.pop_back();
  m_comboCode.SetWindowText(text);
}

void CWriteTagDialog::OnButtonHelp() {
  MessageBox(u"Blocks:\r\nSelect number of blocks and push 'Write' button.\r\nCode:\r\n" +
                 fw::FormatInt("Edit the transponder code and push the 'Write' button.\r\n"
                               "When code is accepted OK box appears. \r\n"
                               "Code should exist of max. %d characters.",
                               static_cast<int>(MAX_CODE_CHARS)),
             u"Help", fw::MB_OK | fw::MB_ICONINFORMATION);
}

void CWriteTagDialog::OnOK() {
  // Enter has no action of its own here: it must not close the dialog or write.
}

void CWriteTagDialog::OnCancel() {
  // Only a run in progress asks first; in Start the dialog closes at once.
  if (m_nState != WriteState::Start) {
    const int answer = MessageBox(u"Edit code process busy, are you sure you want to cancel the procedure,\r\n",
                                  u"Warning", fw::MB_YESNO | fw::MB_ICONWARNING);
    if (answer != fw::IDYES) return;
  }
  DestroyWindow();
}

// ---------------------------------------------------------------------------------------
// The write procedure

void CWriteTagDialog::StartProcedureTimer() {
  // Clearing the answer flag and the retry time means a new run never inherits the silent pause of
  // an earlier retry.
  m_bReaderAnswered = false;
  m_retryStartedAt.reset();
  if (SetTimer(kWriteTimerId, kWritePeriodMs) == 0) {
    MessageBox(u"Unable to obtain timer.", u"System ERROR", fw::MB_OK | fw::MB_ICONERROR);
    return;
  }
  // Set only once the timer exists, so a failed SetTimer leaves OnButtonWriteCode starting a fresh
  // run next time rather than only restarting the timer.
  m_bTimerRunning = true;
}

void CWriteTagDialog::StopProcedureTimer() {
  KillTimer(kWriteTimerId);
  m_bTimerRunning = false;
}

void CWriteTagDialog::OnReaderLost() {
  // The main window has closed the port this handle copies; a handle number may be taken
  // again by the next port opened.
  m_hComm = 0;
  // Inside a tick, the transition waits for OnTimer to finish the step, so Step's own SetState
  // cannot overwrite it.
  if (m_bInTimer) {
    m_bReaderLost = true;
    return;
  }
  SetState(writetag::AfterReaderLost(m_nState));
}

// Returns 0 when no radio is checked; that count is passed to BlocksSettingFrame as it is.
int CWriteTagDialog::SelectedBlockCount() const {
  if (m_radioBlocks3.GetCheck() == fw::BST_CHECKED) return 3;
  if (m_radioBlocks5.GetCheck() == fw::BST_CHECKED) return 5;
  if (m_radioBlocks7.GetCheck() == fw::BST_CHECKED) return 7;
  return 0;
}

// Returns kWriteFailed when no command could be built or the port write failed, and kShortWrite
// when fewer bytes went out than the command holds. Step counts only kSent as sent.
int CWriteTagDialog::SendWriteCommand(bool codeBlock) {
  std::optional<std::string> command;
  if (codeBlock) {
    // Only a frame computed from the current code is ever sent.
    command = writetag::WriteCommandFor(m_frames, m_nBlockIndex);
  } else {
    if (const std::optional<uint64_t> frame = writetag::BlocksSettingFrame(SelectedBlockCount()))
      command = writetag::FrameCommandText(*frame);
  }
  if (!command) return kWriteFailed;
  size_t written = 0;
  if (!m_serial.Write(m_hComm, reinterpret_cast<const uint8_t*>(command->data()), command->size(), written))
    return kWriteFailed;
  return written == command->size() ? kSent : kShortWrite;
}

void CWriteTagDialog::OnReaderAnswer(const std::string& line) {
  // An answer lifts the silent pause that RetryQuestionHeld keeps after a retry.
  m_bReaderAnswered = true;
  SetState(writetag::AfterAnswer(m_nState, line));
}

void CWriteTagDialog::ShowTagCode(const fw::WString& code) {
  m_staticStatus.SetWindowText(code);
  // The status timer runs once: its first tick kills it and clears the text.
  SetTimer(kStatusTimerId, kStatusPeriodMs);
}

void CWriteTagDialog::OnTimer(unsigned id) {
  // A message box of an earlier tick keeps dispatching ticks; they must not run a step.
  if (m_bInTimer) return;
  m_bInTimer = true;
  if (id == kWriteTimerId) {
    Step();
  } else if (id == kStatusTimerId) {
    KillTimer(kStatusTimerId);
    m_staticStatus.SetWindowText(u"");
  }
  m_bInTimer = false;
  // The step's own transition came last; a reader lost meanwhile overrides it.
  if (m_bReaderLost) {
    m_bReaderLost = false;
    SetState(writetag::AfterReaderLost(m_nState));
  }
}

bool CWriteTagDialog::RetryQuestionHeld() const {
  // True only after a retry and before any answer, for kSilentRetryPauseMs. For a retry at 1000 ms
  // with a 500 ms pause, Failed waits silently until 1499 ms and asks again from 1500 ms.
  return !m_bReaderAnswered && m_retryStartedAt && Host().NowMs() < *m_retryStartedAt + kSilentRetryPauseMs;
}

// Each write-timer tick runs at most one state; every branch sets the next state and returns.
void CWriteTagDialog::Step() {
  switch (m_nState) {
    case WriteState::Start:
      SetState(WriteState::Check);
      m_sound.MessageBeep(kBeepDefault);
      return;

    case WriteState::Check:
      // The block index is reset here so a code run always sends from the first frame.
      m_nBlockIndex = 0;
      if (CodeText().size() > MAX_CODE_CHARS) {
        m_sound.MessageBeep(kBeepExclamation);
        MessageBox(u"Input not valid. Transaction will be stopped.", u"Warning", fw::MB_OK | fw::MB_ICONWARNING);
        SetState(WriteState::ReadyForNext);
        return;
      }
      // The code box is locked from here until ReadyForNext, so the text encoded now stays the
      // text that is appended and emitted in Done.
      m_comboCode.EnableWindow(false);
      SetState(WriteState::Encode);
      return;

    case WriteState::Encode: {
      const auto outcome = writetag::ComputeBlockFrames(m_frames, CodeText());
      if (outcome.result != writetag::kResultOk) {
        MessageBox(fw::Widen(writetag::BlockCountMessage(outcome.blocksCalculated)),
                   fw::Widen(writetag::kBlockCountMessageCaption), fw::MB_OK | fw::MB_ICONINFORMATION);
        SetState(WriteState::Failed);
        return;
      }
      // A code of no blocks has nothing to write: that is no success.
      SetState(m_frames.m_nBlockCount == 0 ? WriteState::Failed : WriteState::SendBlock);
      return;
    }

    case WriteState::SendBlock: {
      const bool sent = SendWriteCommand(true) == kSent;
      // The index moves only after a full write, so a retry resends the same frame.
      if (sent) ++m_nBlockIndex;
      m_nWaitTicks = 0;
      SetState(writetag::AfterSend(sent));
      return;
    }

    case WriteState::SendBlocksSetting: {
      const bool sent = SendWriteCommand(false) == kSent;
      // A blocks run has no code frames to follow, so the index is placed at the frame count.
      if (sent) m_nBlockIndex = static_cast<uint8_t>(m_frames.m_nBlockCount);
      m_nWaitTicks = 0;
      SetState(writetag::AfterSend(sent));
      return;
    }

    case WriteState::Wait:
      // The counter is incremented before the compare, so with kAnswerTicks at 10 the run fails on
      // the 11th silent tick unless an answer has changed the state first.
      if (++m_nWaitTicks > kAnswerTicks) SetState(WriteState::Failed);
      return;

    case WriteState::AnswerOk:
      SetState(writetag::AfterAccepted(HasMoreBlocks()));
      return;

    case WriteState::Done: {
      m_sound.MessageBeep(kBeepDefault);
      const fw::WString message = m_bBlocksMode ? fw::WString(
                                                      u"Number of blocks successfuly transmitted. \r\n"
                                                      u"Do you want to write a code to the transponder. \r\n")
                                                : fw::WString(
                                                      u"Code successfuly transmitted. \r\n"
                                                      u"To check if code is successfuly written "
                                                      u"in tag read out the code of the tag. \r\n"
                                                      u"Do you want to write another transponder. \r\n");
      AppendCodeToFile(CodeText());
      if (m_events) {
        if (m_bBlocksMode) {
          m_events->Emit("written", {{"blocks", static_cast<long long>(SelectedBlockCount())}});
        } else {
          m_events->Emit("written", {{"code", fw::ToUtf8(CodeText())}});
        }
      }
      // The question is asked after the file and event are written, so a No still keeps the
      // record.
      const int answer = MessageBox(message, u"Information", fw::MB_YESNO | fw::MB_ICONQUESTION);
      if (answer != fw::IDYES) {
        SetState(WriteState::Finish);
        return;
      }
      // Ready for the next code: typing goes to the code box (a disabled box takes the
      // focus once it is enabled again).
      m_comboCode.SetFocus();
      SetState(WriteState::ReadyForNext);
      return;
    }

    case WriteState::Failed: {
      // While the pause holds, the state stays Failed and each tick returns here without beeping
      // or asking.
      if (RetryQuestionHeld()) return;
      if (m_events) m_events->Emit("write_failed", {{"mode", std::string(m_bBlocksMode ? "blocks" : "code")}});
      m_sound.MessageBeep(kBeepExclamation);
      const int answer = MessageBox(u"Code not successfuly transfered to transponder. \r\nTry again.", u"Error",
                                    fw::MB_YESNO | fw::MB_ICONERROR);
      if (answer != fw::IDYES) {
        SetState(WriteState::ReadyForNext);
        return;
      }
      m_comboCode.SetFocus();
      m_bReaderAnswered = false;
      m_retryStartedAt = Host().NowMs();
      // RetryOf chooses the state to resend from, by mode; the retry time starts the silent pause.
      SetState(writetag::RetryOf(m_bBlocksMode));
      return;
    }

    case WriteState::Finish:
      StopProcedureTimer();
      SetState(WriteState::Start);
      // After a blocks run the dialog stays open so a code can be written next; a code run closes
      // it.
      if (!m_bBlocksMode) DestroyWindow();
      return;

    case WriteState::ReadyForNext: {
      StopProcedureTimer();
      SetState(WriteState::Start);
      const fw::WString code = CodeText();
      // The code goes to the top of the list, even when it is already there.
      m_comboCode.InsertString(0, code);
      m_comboCode.EnableWindow(true);
      m_comboCode.SetWindowText(u"");
      return;
    }
  }
}
