// Time, message boxes, the window itself, destruction and modal runs on the Qt host.

#include <fcntl.h>
#include <unistd.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <memory>

#include "resources/Templates.h"
#include "tests/gui/GuiTest.h"

namespace {

using fw::Notify;
using guitest::GuiTest;
using guitest::kPatienceMs;
using guitest::RecordingDialog;
using guitest::WhenMessageBoxOpens;

// ---------------------------------------------------------------------------------------
// Timers

TEST_F(GuiTest, TimersTickThroughTheDialog) {
  // Both timers run on one dialog at the same time. The test expects SetTimer to return the id it
  // was given. It waits for five ticks of timer 1 and three of timer 2, so neither period may
  // starve the other.
  RecordingDialog d(host_, 135);
  ASSERT_TRUE(d.Create(nullptr));
  EXPECT_EQ(d.SetTimer(1, 1), 1u);
  EXPECT_EQ(d.SetTimer(2, 7), 2u);
  EXPECT_TRUE(QTest::qWaitFor([&] { return d.ticks[1] >= 5 && d.ticks[2] >= 3; }, kPatienceMs));
  // Only entries for ids 1 and 2 are allowed, so any tick delivered under an id that was never set
  // shows up as a third entry.
  EXPECT_EQ(d.ticks.size(), 2u) << "a tick for an id never set";
}

TEST_F(GuiTest, SettingARunningTimerAgainRestartsItWithTheNewPeriod) {
  RecordingDialog d(host_, 135);
  ASSERT_TRUE(d.Create(nullptr));
  // A one-hour period would give no tick within kPatienceMs. Three ticks can only arrive if the
  // second SetTimer replaced it with the 2 ms period instead of leaving the first timer in place.
  d.SetTimer(1, 3'600'000);
  EXPECT_EQ(d.SetTimer(1, 2), 1u);
  EXPECT_TRUE(QTest::qWaitFor([&] { return d.ticks[1] >= 3; }, kPatienceMs));
}

TEST_F(GuiTest, KilledTimerStopsTicking) {
  RecordingDialog d(host_, 135);
  ASSERT_TRUE(d.Create(nullptr));
  d.SetTimer(1, 1);
  d.SetTimer(2, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return d.ticks[1] >= 2; }, kPatienceMs));
  // KillTimer reports whether a timer was running. It is true for the first kill, and false both
  // for killing id 1 again and for id 9, which was never set.
  EXPECT_TRUE(d.KillTimer(1));
  EXPECT_FALSE(d.KillTimer(1)) << "killed twice";
  EXPECT_FALSE(d.KillTimer(9)) << "never set";
  // The count is taken right after the kill. The final check therefore also fails if a tick that
  // was already due at the kill is still delivered.
  const int stoppedAt = d.ticks[1];
  // Timer 2 keeps running; by its tenth further tick timer 1 would have ticked too.
  const int from = d.ticks[2];
  ASSERT_TRUE(QTest::qWaitFor([&] { return d.ticks[2] >= from + 10; }, kPatienceMs));
  EXPECT_EQ(d.ticks[1], stoppedAt);
}

// Timer 1 kills itself on its second tick, and timer 2 destroys the whole window on its first. The
// reference dialog is a separate window whose ticks show that the event loop kept running after d
// was gone.
TEST_F(GuiTest, TimerMayKillItselfAndDestroyTheWindowFromItsTick) {
  RecordingDialog d(host_, 135);
  RecordingDialog reference(host_, 133);
  ASSERT_TRUE(d.Create(nullptr));
  ASSERT_TRUE(reference.Create(nullptr));
  // The check `d.ticks[1] == 2` inside the tick only gives a final count of 2 if the tick is
  // counted before onTimer runs. If it were counted afterwards, the kill would happen on the third
  // tick and leave 3.
  d.onTimer = [&](unsigned id) {
    if (id == 1 && d.ticks[1] == 2) d.KillTimer(1);
    if (id == 2) d.DestroyWindow();
  };
  d.SetTimer(1, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return d.ticks[1] == 2; }, kPatienceMs));
  // Timer 2 starts only once timer 1 has stopped at two ticks. The expected single tick for id 2
  // shows that destroying the window also stops timer 2.
  d.SetTimer(2, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !d.IsWindow(); }, kPatienceMs));
  // By the tenth tick of another 1 ms timer, a stray tick would have come.
  reference.SetTimer(1, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return reference.ticks[1] >= 10; }, kPatienceMs));
  EXPECT_EQ(d.ticks[1], 2);
  EXPECT_EQ(d.ticks[2], 1);
}

TEST_F(GuiTest, SleepBlocksWithoutDispatching) {
  RecordingDialog d(host_, 135);
  ASSERT_TRUE(d.Create(nullptr));
  d.SetTimer(1, 1);
  // Sleep blocks without running the event loop. The 1 ms timer is due many times during the 30
  // ms, yet no tick may be counted by the time Sleep returns.
  const uint64_t before = host_.NowMs();
  host_.Sleep(30);
  EXPECT_GE(host_.NowMs() - before, 30u);
  EXPECT_EQ(d.ticks[1], 0);
}

// ---------------------------------------------------------------------------------------
// Message boxes

enum class Answer { Ok, Yes, No, Escape, Close };

// One row of the table: `type` is the fw::MB_ flag set passed to MessageBox, `answer` is how the
// box gets dismissed, and `expected` is the fw::ID value MessageBox must return. `icon` is the
// QMessageBox icon those flags must produce, and `name` becomes the test's suffix.
struct BoxCase {
  const char* name;
  unsigned type;
  Answer answer;
  int expected;
  QMessageBox::Icon icon;
};

class MessageBoxes : public GuiTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(MessageBoxes, ShowTheTextAndReturnTheAnswer) {
  const BoxCase& c = GetParam();
  RecordingDialog d(host_, 135);
  Open(d);
  QString title, text;
  QMessageBox::StandardButtons buttons;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QWidget* parent = nullptr;
  // The callback runs while the box is open inside MessageBox's own loop. It copies what the box
  // shows before dismissing it, because the box is gone by the time MessageBox returns.
  WhenMessageBoxOpens([&](QMessageBox& box) {
    title = box.windowTitle();
    text = box.text();
    buttons = box.standardButtons();
    icon = box.icon();
    parent = box.parentWidget();
    switch (c.answer) {
      case Answer::Ok:
        box.button(QMessageBox::Ok)->click();
        break;
      case Answer::Yes:
        box.button(QMessageBox::Yes)->click();
        break;
      case Answer::No:
        box.button(QMessageBox::No)->click();
        break;
      case Answer::Escape:
        QTest::keyClick(&box, Qt::Key_Escape);
        break;
      case Answer::Close:
        box.close();
        break;
    }
  });
  // The text ends in "\r\n", but the box is expected to show only "\n". Each carriage-return and
  // line-feed pair turns into a single line feed.
  const int result = d.MessageBox(u"Do you want to write another transponder. \r\n", u"Info", c.type);
  EXPECT_EQ(result, c.expected);
  EXPECT_EQ(title, QStringLiteral("Info"));
  EXPECT_EQ(text, QStringLiteral("Do you want to write another transponder. \n"));
  EXPECT_EQ(icon, c.icon);
  EXPECT_EQ(parent, d.Qt().Widget()) << "the box belongs to its dialog's window";
  // The test treats the low four bits of type as the button set. So MB_YESNO combined with an icon
  // flag still counts as a yes/no box.
  if ((c.type & 0xF) == fw::MB_YESNO) {
    EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No);
  } else {
    EXPECT_EQ(buttons, QMessageBox::Ok);
  }
  // No modal widget may remain, so MessageBox must return only after its box has closed.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the box is still open";
}

// Escape and closing the box give IDOK on an OK-only box and IDNO on a yes/no box. Every way of
// dismissing a box therefore has a defined result.
INSTANTIATE_TEST_SUITE_P(
    Answers, MessageBoxes,
    ::testing::Values(BoxCase{"Ok", fw::MB_OK, Answer::Ok, fw::IDOK, QMessageBox::NoIcon},
                      BoxCase{"OkEscape", fw::MB_OK | fw::MB_ICONWARNING, Answer::Escape, fw::IDOK,
                              QMessageBox::Warning},
                      BoxCase{"OkClosed", fw::MB_OK | fw::MB_ICONERROR, Answer::Close, fw::IDOK, QMessageBox::Critical},
                      BoxCase{"Yes", fw::MB_YESNO | fw::MB_ICONQUESTION, Answer::Yes, fw::IDYES, QMessageBox::Question},
                      BoxCase{"No", fw::MB_YESNO, Answer::No, fw::IDNO, QMessageBox::NoIcon},
                      BoxCase{"YesNoEscape", fw::MB_YESNO | fw::MB_ICONINFORMATION, Answer::Escape, fw::IDNO,
                              QMessageBox::Information},
                      BoxCase{"YesNoClosed", fw::MB_YESNO, Answer::Close, fw::IDNO, QMessageBox::NoIcon}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(GuiTest, TimersKeepTickingWhileAMessageBoxIsOpen) {
  RecordingDialog d(host_, 135);
  RecordingDialog other(host_, 133);
  Open(d);
  ASSERT_TRUE(other.Create(nullptr));
  d.SetTimer(1, 1);
  other.SetTimer(1, 1);
  int ticksWhenAnswered = 0;
  WhenMessageBoxOpens([&](QMessageBox& box) {
    // This wait runs inside the box's nested loop. Both the box's own dialog and an unrelated
    // window must reach five ticks, so an open box may not hold back either window's timers.
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.ticks[1] >= 5 && other.ticks[1] >= 5; }, kPatienceMs));
    ticksWhenAnswered = d.ticks[1];
    box.button(QMessageBox::Ok)->click();
  });
  EXPECT_EQ(d.MessageBox(u"Write OK", u"Information", fw::MB_OK), fw::IDOK);
  EXPECT_GE(ticksWhenAnswered, 5);
}

TEST_F(GuiTest, MessageBoxesOfOneWindowMayNest) {
  RecordingDialog d(host_, 135);
  Open(d);
  int inner = 0;
  // The first box's loop runs a tick that asks again; the second box is answered first.
  d.onTimer = [&](unsigned) {
    d.KillTimer(1);
    WhenMessageBoxOpens([&](QMessageBox& box) {
      ASSERT_EQ(box.text(), QStringLiteral("inner"));
      box.button(QMessageBox::Yes)->click();
    });
    inner = d.MessageBox(u"inner", u"Warning", fw::MB_YESNO);
    WhenMessageBoxOpens([&](QMessageBox& box) {
      ASSERT_EQ(box.text(), QStringLiteral("outer"));
      box.button(QMessageBox::Ok)->click();
    });
  };
  WhenMessageBoxOpens([&](QMessageBox&) { d.SetTimer(1, 1); });
  EXPECT_EQ(d.MessageBox(u"outer", u"Information", fw::MB_OK), fw::IDOK);
  EXPECT_EQ(inner, fw::IDYES);
  // A single tick shows that killing timer 1 first thing in its own tick kept it from ticking
  // again while the inner box was open.
  EXPECT_EQ(d.ticks[1], 1);
}

TEST_F(GuiTest, DestroyingTheWindowWhileItsMessageBoxIsOpenClosesTheBox) {
  RecordingDialog d(host_, 135);
  Open(d);
  // A QPointer becomes null when its QObject is deleted. That lets the test observe the deletion
  // without touching freed memory.
  QPointer<QDialog> widget = d.Qt().Widget();
  QPointer<QMessageBox> seen;
  bool opened = false;
  WhenMessageBoxOpens([&](QMessageBox& box) {
    seen = &box;
    opened = true;
    d.SetTimer(1, 1);
  });
  // One tick, so that nothing of the window runs any more once it is gone.
  d.onTimer = [&](unsigned) {
    d.KillTimer(1);
    d.DestroyWindow();
  };
  // No one answers: the box must go away with the window. Should it stay, this answers it
  // late and the test fails instead of hanging.
  QTimer late;
  late.setSingleShot(true);
  bool answeredLate = false;
  QObject::connect(&late, &QTimer::timeout, [&] {
    answeredLate = true;
    if (seen) seen->done(QMessageBox::Yes);
  });
  late.start(kPatienceMs);
  // IDNO is the same result a yes/no box gives when it is closed without an answer.
  EXPECT_EQ(d.MessageBox(u"Edit code process busy, are you sure?", u"Warning", fw::MB_YESNO | fw::MB_ICONWARNING),
            fw::IDNO);
  EXPECT_TRUE(opened);
  EXPECT_FALSE(answeredLate);
  EXPECT_FALSE(d.IsWindow());
  if (seen) {
    EXPECT_FALSE(seen->isVisible());
  }
  EXPECT_EQ(d.ticks[1], 1);
  // Deletion is deferred. The widget stays alive but hidden until the posted DeferredDelete events
  // are flushed, and after that both the window and the box are gone.
  ASSERT_FALSE(widget.isNull());
  EXPECT_FALSE(widget->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(widget.isNull());
  EXPECT_TRUE(seen.isNull());
}

TEST_F(GuiTest, WindowObjectDeletedUnderItsOpenMessageBox) {
  // A window made and owned here rather than by its dialog, deleted from the nested loop of
  // its own box: the box returns without touching the freed window.
  fw::CDialog d(host_, res::WriteTagTemplate());
  // The window comes straight from host_ and belongs to the unique_ptr, not to d. The cast below
  // relies on this host creating fw::QtWindow objects.
  std::unique_ptr<fw::IWindow> window = host_.CreateDialogWindow(d, res::WriteTagTemplate(), nullptr);
  ASSERT_NE(window, nullptr);
  QPointer<QDialog> widget = static_cast<fw::QtWindow*>(window.get())->Widget();
  widget->show();
  bool deleted = false;
  WhenMessageBoxOpens([&](QMessageBox&) {
    window.reset();
    deleted = true;
  });
  // raw is taken beforehand, because window.reset() inside the box's loop clears the unique_ptr
  // while MessageBox is still running on that object.
  fw::IWindow* raw = window.get();
  EXPECT_EQ(raw->MessageBox(u"text", u"Help", fw::MB_OK), fw::IDOK);
  EXPECT_TRUE(deleted);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(widget.isNull());
}

// ---------------------------------------------------------------------------------------
// Destruction

TEST_F(GuiTest, ClickHandlerMayDestroyItsOwnWindow) {
  RecordingDialog d(host_, 102);
  // Record registers a command to watch and, optionally, an action to run when it arrives. Here
  // the click on control 1000 destroys the window from inside the button's own signal.
  d.Record(1000, Notify::Clicked, [&] { d.DestroyWindow(); });
  d.Record(1041, Notify::Clicked);
  Open(d);
  QPointer<QDialog> widget = d.Qt().Widget();
  QPointer<QWidget> button = d.Qt().Control(1000);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_FALSE(d.IsWindow());
  ASSERT_FALSE(widget.isNull()) << "deleted under its own signal";
  EXPECT_FALSE(widget->isVisible());
  // Whatever still reaches the old widgets goes nowhere.
  static_cast<QAbstractButton*>(widget->findChildren<QCheckBox*>().front())->click();
  // Only the click on 1000 is recorded. The later check-box click on the old widget adds nothing.
  EXPECT_EQ(d.commands.size(), 1u);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(widget.isNull());
  EXPECT_TRUE(button.isNull());
}

TEST_F(GuiTest, EditHandlerMayDestroyTheWindowFromSetText) {
  RecordingDialog d(host_, 102);
  d.Record(1043, Notify::Changed, [&] { d.DestroyWindow(); });
  Open(d);
  // The change notification for 1043 arrives within SetDlgItemText itself, because the window is
  // already gone when the call returns.
  d.SetDlgItemText(1043, u"41");
  EXPECT_FALSE(d.IsWindow());
  EXPECT_EQ(d.commands.size(), 1u);
}

TEST_F(GuiTest, OwnedDialogOutlivesItsOwnersWindow) {
  RecordingDialog main(host_, 102);
  RecordingDialog writeTag(host_, 135);
  Open(main);
  Open(writeTag, &main);
  writeTag.SetTimer(1, 1);
  // writeTag was opened with main as its owner. Destroying main and flushing deferred deletes must
  // still leave writeTag visible, editable and ticking.
  main.DestroyWindow();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(writeTag.IsWindow());
  EXPECT_TRUE(writeTag.IsWindowVisible());
  writeTag.SetDlgItemText(1076, u"still here");
  EXPECT_EQ(writeTag.GetDlgItemText(1076), u"still here");
  const int from = writeTag.ticks[1];
  EXPECT_TRUE(QTest::qWaitFor([&] { return writeTag.ticks[1] > from + 2; }, kPatienceMs));
}

// ---------------------------------------------------------------------------------------
// Modal runs

// Ends a modal run that did not end by itself, so a failing test does not hang.
class Watchdog {
 public:
  // The timer fires once after kPatienceMs and calls EndModal. Fired lets a test assert that the
  // run ended on its own. The lambda holds host and dialog by reference, so each test declares its
  // Watchdog after the dialog, and it is destroyed first; destroying the QTimer also stops it.
  Watchdog(fw::IHost& host, fw::CDialog& dialog) {
    QObject::connect(&timer_, &QTimer::timeout, [this, &host, &dialog] {
      fired_ = true;
      host.EndModal(dialog);
    });
    timer_.setSingleShot(true);
    timer_.start(kPatienceMs);
  }
  bool Fired() const { return fired_; }

 private:
  QTimer timer_;
  bool fired_ = false;
};

TEST_F(GuiTest, DoModalRunsUntilTheDialogEnds) {
  RecordingDialog d(host_, 133);
  d.onInit = [&] { d.SetTimer(1, 1); };
  bool shownWhileRunning = false;
  d.onTimer = [&](unsigned) {
    shownWhileRunning = d.IsWindowVisible();
    // EndDialog on the third tick sets the value DoModal returns. The count of 3 checked
    // afterwards shows that no tick came after the end.
    if (d.ticks[1] == 3) d.EndDialog(42);
  };
  Watchdog watchdog(host_, d);
  EXPECT_EQ(d.DoModal(), 42);
  EXPECT_FALSE(watchdog.Fired());
  EXPECT_TRUE(shownWhileRunning);
  EXPECT_EQ(d.ticks[1], 3);
  EXPECT_FALSE(d.IsWindow());
}

TEST_F(GuiTest, DoModalEndsWhenTheWindowIsDestroyed) {
  RecordingDialog d(host_, 102);
  d.onInit = [&] { d.SetTimer(1, 1); };
  d.onTimer = [&](unsigned) { d.DestroyWindow(); };
  Watchdog watchdog(host_, d);
  // A run ended by destroying the window, rather than by EndDialog, gives -1.
  EXPECT_EQ(d.DoModal(), -1);
  EXPECT_FALSE(watchdog.Fired());
}

TEST_F(GuiTest, ModalRunEndedBeforeItStartsReturnsAtOnce) {
  RecordingDialog d(host_, 133);
  ASSERT_TRUE(d.Create(nullptr));
  Watchdog watchdog(host_, d);
  // An EndModal issued before RunModal is kept, so the run that follows returns at once.
  host_.EndModal(d);
  host_.RunModal(d);
  EXPECT_FALSE(watchdog.Fired());
  // That early end was used up: the next run waits for its own end.
  QTimer::singleShot(5, [&] { host_.EndModal(d); });
  QElapsedTimer clock;
  clock.start();
  host_.RunModal(d);
  // The end is due after 5 ms. A bound of 4 leaves one millisecond of slack between QElapsedTimer
  // and the QTimer's clock.
  EXPECT_GE(clock.elapsed(), 4);
  EXPECT_FALSE(watchdog.Fired());
}

TEST_F(GuiTest, ModalRunEndsWhenTheWindowGoesEvenWithoutEndModal) {
  RecordingDialog d(host_, 133);
  ASSERT_TRUE(d.Create(nullptr));  // modeless: DestroyWindow does not end runs itself
  d.onTimer = [&](unsigned) { d.DestroyWindow(); };
  d.SetTimer(1, 1);
  Watchdog watchdog(host_, d);
  // Nothing calls EndModal here. The run has to notice on its own that the window was destroyed by
  // the tick.
  host_.RunModal(d);
  EXPECT_FALSE(d.IsWindow());
  EXPECT_FALSE(watchdog.Fired());
}

// Regression: a signal that came while a message box was open was acted on only once the
// box had been answered. Quit ends the box and the modal run around it; boxes, choosers and
// runs after it return at once, as dismissed.
TEST_F(GuiTest, QuitEndsEveryBoxAndModalRunAtOnce) {
  RecordingDialog d(host_, 102);
  RecordingDialog other(host_, 133);
  ASSERT_TRUE(other.Create(nullptr));
  int answer = 0;
  int later = 0;
  // The initial "unset" makes an empty result prove that AskSaveFileName ran and returned empty,
  // rather than never being called.
  fw::WString chosen = u"unset";
  d.onInit = [&] { d.SetTimer(1, 1); };
  d.onTimer = [&](unsigned) {
    d.KillTimer(1);
    // Quit is called from inside the box, so the box returns as dismissed: IDNO for yes/no. The
    // box and the file chooser after it then return at once, as IDOK and as an empty name.
    WhenMessageBoxOpens([&](QMessageBox&) { host_.Quit(); });
    answer = d.MessageBox(u"Download?", u"Help", fw::MB_YESNO);
    later = other.MessageBox(u"Later", u"Info", fw::MB_OK);
    chosen = other.Window()->AskSaveFileName(u"Save log", u"log.txt");
  };
  Watchdog watchdog(host_, d);
  QElapsedTimer clock;
  clock.start();
  d.DoModal();
  EXPECT_FALSE(watchdog.Fired());
  EXPECT_EQ(answer, fw::IDNO);
  EXPECT_EQ(later, fw::IDOK);
  EXPECT_EQ(chosen, u"");
  Watchdog otherWatchdog(host_, other);
  host_.RunModal(other);
  EXPECT_FALSE(otherWatchdog.Fired());
  // The whole sequence must finish before any watchdog could have fired, so nothing waited for
  // kPatienceMs.
  EXPECT_LT(clock.elapsed(), kPatienceMs);
}

TEST_F(GuiTest, EndDialogInInitialisationSkipsTheRun) {
  RecordingDialog d(host_, 133);
  d.onInit = [&] { d.EndDialog(7); };
  Watchdog watchdog(host_, d);
  // EndDialog during initialisation makes DoModal return 7 without waiting for the run.
  EXPECT_EQ(d.DoModal(), 7);
  // A later run of the same object is not ended by that old end.
  d.onInit = [&] { d.SetTimer(1, 1); };
  d.onTimer = [&](unsigned) {
    if (d.ticks[1] == 2) d.EndDialog(8);
  };
  // The second run has to wait for its own EndDialog(8), which comes on the second tick.
  EXPECT_EQ(d.DoModal(), 8);
  EXPECT_EQ(d.ticks[1], 2);
  EXPECT_FALSE(watchdog.Fired());
}

// ---------------------------------------------------------------------------------------
// The window

TEST_F(GuiTest, WindowPlacementRegionAndVisibility) {
  RecordingDialog d(host_, 102);
  Open(d);
  fw::IWindow& w = *d.Window();
  QDialog* widget = d.Qt().Widget();

  // The first argument asks for topmost placement. With a 320-pixel rectangle and a 28-pixel
  // caption, the widget is 320 - 28 = 292 high.
  w.SetWindowPos(true, fw::Rect{0, 3, 240, 320});
  EXPECT_TRUE(widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(w.IsWindowVisible()) << "a flag change hid the window";
  // The handheld's window rectangle counts its 28-pixel caption; the client area is the rest.
  EXPECT_EQ(widget->size(), QSize(240, 292));
  EXPECT_EQ(widget->pos(), QPoint(0, 3));

  const fw::Rect region{72, 85, 98, 98};
  w.SetWindowRegion(&region);
  // The region's top of 85 becomes 85 - 28 = 57 in the widget's coordinates. The width and height
  // of 98 are unchanged.
  EXPECT_EQ(widget->mask(), QRegion(72, 85 - 28, 98, 98));
  w.SetWindowRegion(nullptr);
  EXPECT_TRUE(widget->mask().isEmpty());

  w.ShowWindow(false);
  EXPECT_FALSE(w.IsWindowVisible());
  // Clearing the topmost flag while the window is hidden must not show it. Only BringToFront shows
  // it again.
  w.SetWindowPos(false, fw::Rect{10, 20, 240, 320});
  EXPECT_FALSE(widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_FALSE(w.IsWindowVisible()) << "a flag change showed the window";
  w.BringToFront();
  EXPECT_TRUE(w.IsWindowVisible());
}

// Overlay mode shows the region in a window of its own that never takes the focus, and the
// window itself keeps the place and size the desktop gave it.
TEST_F(GuiTest, OverlayShowsTheRegionWithoutFocusAndKeepsThePlacement) {
  RecordingDialog d(host_, 102);
  Open(d);
  fw::IWindow& w = *d.Window();
  QDialog* widget = d.Qt().Widget();
  // The placement made before overlay mode is kept, and the widget must come back to exactly this
  // geometry.
  w.SetWindowPos(false, fw::Rect{120, 80, 240, 320});
  const QRect desktop = widget->geometry();

  w.SetOverlay(true);
  EXPECT_FALSE(widget->isVisible());
  // A placement made in overlay mode does not move the widget, and its topmost request does not
  // carry over once overlay mode ends.
  w.SetWindowPos(true, fw::Rect{0, 3, 240, 320});
  const fw::Rect region{72, 85, 98, 98};
  w.SetWindowRegion(&region);
  w.ShowWindow(true);
  QWidget* overlay = d.Qt().OverlayWidget();
  ASSERT_NE(overlay, nullptr);
  EXPECT_TRUE(w.IsWindowVisible());
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_FALSE(widget->isVisible()) << "the window itself was shown";
  // The overlay takes the size of the region, 98 by 98, not the size of the window.
  EXPECT_EQ(overlay->size(), QSize(98, 98));
  for (Qt::WindowType flag : {Qt::WindowDoesNotAcceptFocus, Qt::X11BypassWindowManagerHint, Qt::FramelessWindowHint,
                              Qt::WindowStaysOnTopHint, Qt::WindowTransparentForInput})
    EXPECT_TRUE(overlay->windowFlags().testFlag(flag)) << flag;
  EXPECT_TRUE(overlay->testAttribute(Qt::WA_ShowWithoutActivating));
  w.ShowWindow(false);
  EXPECT_FALSE(overlay->isVisible());

  const fw::Rect full{0, 0, 240, 320};
  // A region covering the whole 240 by 320 window is expected to leave the widget with no mask
  // after overlay mode ends.
  w.SetWindowRegion(&full);
  w.SetOverlay(false);
  w.ShowWindow(true);
  EXPECT_TRUE(widget->isVisible());
  EXPECT_EQ(widget->geometry(), desktop);
  EXPECT_TRUE(widget->mask().isEmpty());
  EXPECT_FALSE(widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

// A picture that cannot be loaded is named once on standard error; the tray still gets an
// icon (the desktop's own).
TEST_F(GuiTest, AMissingPictureIsSaidOnceWithItsPath) {
  // This host resolves every picture id to a file that does not exist. The dialog uses this host
  // instead of host_.
  fw::QtHost host([](int) { return std::filesystem::path("/nonexistent/pelmor-missing.png"); });
  RecordingDialog d(host, 102);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(d.Create(nullptr));
  d.Window()->SetIcon(res::IDR_MAINFRAME);
  // The second SetIcon for the same missing picture must not print again; the captured text holds
  // exactly one line.
  d.Window()->SetIcon(res::IDR_MAINFRAME);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "pelmor: cannot load the picture /nonexistent/pelmor-missing.png\n");
}

TEST_F(GuiTest, CenterWindowAndIcon) {
  RecordingDialog d(host_, 102);
  Open(d);
  fw::IWindow& w = *d.Window();
  QDialog* widget = d.Qt().Widget();
  w.CenterWindow();
  const QPoint screenCentre = widget->screen()->availableGeometry().center();
  // The window's centre may sit up to two pixels from the screen's centre, which allows for
  // rounding.
  EXPECT_LE((widget->frameGeometry().center() - screenCentre).manhattanLength(), 2);

  EXPECT_TRUE(widget->windowIcon().isNull());
  w.SetIcon(res::IDR_MAINFRAME);
  EXPECT_FALSE(widget->windowIcon().isNull()) << "pelmor-icon.png not loaded";
  // The icon is expected to be loaded at 32 by 32 pixels.
  EXPECT_EQ(widget->windowIcon().availableSizes().value(0), QSize(32, 32));
}

// ---------------------------------------------------------------------------------------
// Watched descriptors

struct Pipe {
  // With O_NONBLOCK, Drain's read loop ends as soon as the pipe is empty instead of blocking.
  Pipe() { EXPECT_EQ(pipe2(fds, O_NONBLOCK), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  void Put() { EXPECT_EQ(write(fds[1], "x", 1), 1); }
  int Drain() {
    char buf[16];
    int n = 0;
    while (read(fds[0], buf, sizeof buf) > 0) ++n;
    return n;
  }
  int fds[2] = {-1, -1};
};

TEST_F(GuiTest, WatchedDescriptorCallsBackWhenReadableUntilUnwatchedFromItsCallback) {
  Pipe a, b;
  int calledA = 0, calledB = 0;
  host_.WatchFd(a.fds[0], [&] {
    a.Drain();
    // The descriptor is unwatched from inside its own callback, on the second call.
    if (++calledA == 2) host_.UnwatchFd(a.fds[0]);
  });
  host_.WatchFd(b.fds[0], [&] {
    b.Drain();
    ++calledB;
  });
  a.Put();
  ASSERT_TRUE(QTest::qWaitFor([&] { return calledA == 1; }, kPatienceMs));
  a.Put();
  ASSERT_TRUE(QTest::qWaitFor([&] { return calledA == 2; }, kPatienceMs));
  // Unwatched now: a fresh byte on a goes unseen while b, written after it, is seen.
  a.Put();
  b.Put();
  ASSERT_TRUE(QTest::qWaitFor([&] { return calledB == 1; }, kPatienceMs));
  // This gives a pending notification for a one more chance to run. b's callback has already shown
  // that the loop got past a's unread byte.
  QCoreApplication::processEvents();
  EXPECT_EQ(calledA, 2);
  // b is unwatched before the pipes close at the end of the scope, because its callback holds b
  // and calledB by reference.
  host_.UnwatchFd(b.fds[0]);
}

}  // namespace
