// The main window's desktop arrangement on the Qt host: its size, groups that follow the
// window without overlapping, the menu bar's wiring, the status bar, the place kept from one
// run to the next, and hidden mode's picture, the same in either arrangement.

#include <QAction>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>

#include "resources/DesktopLayout.h"
#include "resources/Resource.h"
#include "tests/gui/GuiTest.h"

namespace {

using guitest::GuiTest;
using guitest::RecordingDialog;

// The visible controls and frames of the window, by their place in the window.
std::vector<std::pair<QWidget*, QRect>> VisiblePlaces(fw::QtWindow& window) {
  // Gathers the template's controls by id and every frame under the surface, and keeps each one
  // with its rectangle in the top window's coordinates.
  std::vector<std::pair<QWidget*, QRect>> places;
  QWidget* top = window.Widget();
  std::vector<QWidget*> widgets;
  // An id the window made no widget for gives null and is left out.
  for (const fw::ControlTemplate& c : res::MainTemplate().controls)
    if (QWidget* w = window.Control(c.id)) widgets.push_back(w);
  for (QGroupBox* g : window.Surface()->findChildren<QGroupBox*>()) widgets.push_back(g);
  // Visibility is taken relative to the top window, so controls that hidden mode or the desktop
  // arrangement hides drop out; mapping the origin to the top window makes rectangles from
  // different parents comparable.
  for (QWidget* w : widgets)
    if (w->isVisibleTo(top)) places.emplace_back(w, QRect(w->mapTo(top, QPoint(0, 0)), w->size()));
  return places;
}

// No two visible controls overlap, except a frame and what it holds; all lie in the page.
void ExpectNoOverlap(fw::QtWindow& window) {
  const auto places = VisiblePlaces(window);
  // The page is the surface's rectangle in the same top-window coordinates as the places.
  const QRect page(window.Surface()->mapTo(window.Widget(), QPoint(0, 0)), window.Surface()->size());
  for (size_t i = 0; i < places.size(); ++i) {
    const auto& [a, ra] = places[i];
    EXPECT_TRUE(page.contains(ra)) << a->metaObject()->className() << " leaves the page";
    // Each pair is compared once, the later index against the earlier.
    for (size_t j = i + 1; j < places.size(); ++j) {
      const auto& [b, rb] = places[j];
      // A frame always intersects what it holds: a frame at (10,10) sized 200x100 and a button
      // inside it at (20,30) are skipped because one is the other's ancestor.
      if (a->isAncestorOf(b) || b->isAncestorOf(a)) continue;
      EXPECT_FALSE(ra.intersects(rb)) << a->metaObject()->className() << " " << a->objectName().toStdString()
                                      << " overlaps " << b->metaObject()->className();
    }
  }
}

// Fixture whose helper opens the main template with its menu bar, status bar and desktop
// arrangement, in that order, before showing it.
class DesktopLayoutTest : public GuiTest {
 protected:
  // The main template in the desktop arrangement, with its bars, shown.
  void OpenDesktop(RecordingDialog& d) {
    ASSERT_TRUE(d.Create(nullptr));
    d.Qt().SetMenuBar(res::MainMenus());
    d.Qt().SetStatusText(res::kStatusConnection, u"Not connected");
    d.Qt().SetDesktopLayout(&res::MainDesktopLayout());
    d.ShowWindow(true);
    // Waits until the window is actually exposed, so the sizes the tests read are those of the
    // shown window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.Qt().Widget()));
  }
};

TEST_F(DesktopLayoutTest, OpensAtDesktopSizeAndEveryGroupFollowsTheWindowWithoutOverlap) {
  RecordingDialog d(host_, 102);
  OpenDesktop(d);
  fw::QtWindow& w = d.Qt();
  QDialog* top = w.Widget();
  ASSERT_TRUE(w.DesktopShown());
  const QSize start = top->size();
  EXPECT_GE(start.width(), res::MainDesktopLayout().width);
  EXPECT_GE(start.height(), res::MainDesktopLayout().height);
  // The width may exceed the layout's by up to a fifth: a width of 1000 allows 1000 to 1200. The
  // height must match exactly.
  EXPECT_LE(start.width(), res::MainDesktopLayout().width * 6 / 5) << "about the desktop size";
  EXPECT_EQ(start.height(), res::MainDesktopLayout().height);
  ExpectNoOverlap(w);

  QWidget* log = w.Control(1003);
  const QSize logAtStart = log->size();
  // The gap is the window width minus the frame's right edge in window coordinates: a 1000-wide
  // window and a frame ending at x 992 give 8.
  std::map<QGroupBox*, int> rightGap;  // of each frame at the window's start size
  for (QGroupBox* g : w.Surface()->findChildren<QGroupBox*>())
    rightGap[g] = top->width() - g->mapTo(top, QPoint(g->width(), 0)).x();
  // The last size is the minimum size, so the window ends at its smallest, after the start size
  // has been restored once.
  for (const QSize size : {QSize(900, 620), QSize(1200, 800), start, top->minimumSize()}) {
    SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
    top->resize(size);
    // Flushes the queued resize and layout events, so the geometry read below is the updated one.
    QCoreApplication::sendPostedEvents();
    // A size below the minimum is clamped per side: with a 950x600 minimum, 900x620 becomes
    // 950x620.
    ASSERT_EQ(top->size(), size.expandedTo(top->minimumSize()));
    ExpectNoOverlap(w);
    // The log takes the height the window gets; every frame keeps its gap to the right
    // edge or, left of another, grows with the window.
    EXPECT_EQ(log->height() - logAtStart.height(), top->height() - start.height());
    for (auto& [g, gap] : rightGap) {
      const int now = top->width() - g->mapTo(top, QPoint(g->width(), 0)).x();
      // A gap under 20 pixels counts as anchored to the right edge and must stay exactly the same;
      // a wider gap must grow, but only once the window is wider than at the start.
      if (gap < 20) {
        EXPECT_EQ(now, gap) << g->title().toStdString();
      } else if (top->width() > start.width()) {
        EXPECT_GT(now, gap) << g->title().toStdString() << " stayed where it was";
      }
    }
  }
  EXPECT_LT(top->minimumSize().height(), start.height()) << "the window shrinks below its opening size";
}

TEST_F(DesktopLayoutTest, ArrangementsKeepEveryControlsStateAndHiddenModeShowsTheSamePicture) {
  // Hidden mode's overlay: the region around the scanning picture, as the main window
  // asks for it.
  const fw::Rect region{72, 85, 98, 98};
  // Controls hidden mode hides, after which 1040 alone is shown over the cropped region.
  constexpr int kHiddenModeHides[] = {1000, 1043, 1041, 1011, 1034, 1039, 1023,
                                      1024, 1021, 1022, 1020, 1019, 1014, 1004};
  auto overlayPicture = [&](RecordingDialog& d) {
    fw::IWindow& w = *d.Window();
    w.SetOverlay(true);
    w.SetWindowRegion(&region);
    for (int id : kHiddenModeHides) w.Show(id, false);
    w.Show(1040, true);
    w.ShowWindow(true);
    QWidget* overlay = d.Qt().OverlayWidget();
    // Converting to RGB32 lets the two arrangements' pictures compare pixel by pixel; with no
    // overlay widget the result is a null image.
    return overlay ? static_cast<QLabel*>(overlay)->pixmap().toImage().convertToFormat(QImage::Format_RGB32) : QImage();
  };
  RecordingDialog compact(host_, 102);
  Open(compact);
  const QImage handheld = overlayPicture(compact);

  RecordingDialog d(host_, 102);
  OpenDesktop(d);
  fw::QtWindow& w = d.Qt();
  // State set before hidden mode, so the checks after leaving it show that it survived.
  w.Enable(1023, true);
  w.SetCheck(1059, fw::BST_CHECKED);
  w.SetText(1037, u"Code: 42");
  const QRect desktopPlace = w.Widget()->geometry();
  const QImage desktop = overlayPicture(d);
  // Saving the two pictures happens only when the variable is set; the test does not depend on it.
  if (const char* dir = std::getenv("PELMOR_LOOK_DIR")) {
    handheld.save(QString::fromLocal8Bit(dir) + "/overlay-handheld.png");
    desktop.save(QString::fromLocal8Bit(dir) + "/overlay-desktop.png");
  }
  ASSERT_FALSE(handheld.isNull());
  EXPECT_EQ(desktop.size(), QSize(98, 98));
  EXPECT_TRUE(desktop == handheld) << "the overlay differs from the handheld layout's";
  EXPECT_FALSE(w.DesktopShown()) << "the template's places while hidden";

  // Leaving hidden mode undoes each step of overlayPicture in turn.
  w.SetOverlay(false);
  for (int id : kHiddenModeHides) w.Show(id, true);
  w.Show(1040, false);
  EXPECT_TRUE(w.DesktopShown());
  EXPECT_EQ(w.Widget()->geometry(), desktopPlace);
  EXPECT_TRUE(w.IsEnabled(1023));
  EXPECT_EQ(w.GetCheck(1059), fw::BST_CHECKED);
  EXPECT_EQ(w.GetText(1037), u"Code: 42");
  EXPECT_FALSE(w.IsVisible(1040));
  // The dialog's own visibility state is kept while the desktop arrangement leaves the widget
  // unshown.
  EXPECT_TRUE(w.IsVisible(1039)) << "left out of the desktop layout, yet as the dialog set it";
  EXPECT_FALSE(w.Control(1039)->isVisibleTo(w.Widget()));

  // The handheld layout on demand: the template's places under the menu bar.
  w.SetDesktopLayout(nullptr);
  EXPECT_FALSE(w.DesktopShown());
  // Back in the handheld arrangement, each control sits at its template rectangle in dialog units,
  // converted with the window's units.
  EXPECT_EQ(w.Control(1000)->geometry(), fw::DialogUnitsToPixels({1, 1, 47, 12}, w.Units()));
  EXPECT_EQ(w.GetCheck(1059), fw::BST_CHECKED);
  EXPECT_TRUE(w.Control(1039)->isVisibleTo(w.Widget()));
}

TEST_F(DesktopLayoutTest, MenuEntriesSendTheirCommandsAndFollowTheirButtons) {
  RecordingDialog d(host_, 102);
  int entries = 0;
  for (const fw::Menu& m : res::MainMenus())
    for (const fw::MenuEntry& e : m.entries)
      if (e.kind != fw::MenuEntry::Kind::Separator) {
        // Each entry's command is recorded with Clicked, so every trigger shows up in d.commands.
        d.Record(e.command, fw::Notify::Clicked);
        ++entries;
      }
  OpenDesktop(d);
  fw::QtWindow& w = d.Qt();
  ASSERT_NE(w.MenuBar(), nullptr);
  QStringList titles;
  for (QAction* a : w.MenuBar()->actions()) titles << a->text();
  EXPECT_EQ(titles, (QStringList{"&File", "&Reader", "&View", "&Help"}));

  // Get version (1011) is made disabled: its entry is too, also for its shortcut's sake.
  w.Enable(1011, true);
  for (const fw::Menu& m : res::MainMenus()) {
    for (const fw::MenuEntry& e : m.entries) {
      if (e.kind == fw::MenuEntry::Kind::Separator) continue;
      QAction* a = w.MenuAction(e.command);
      ASSERT_NE(a, nullptr) << e.command;
      EXPECT_EQ(a->isCheckable(), e.kind == fw::MenuEntry::Kind::Toggle);
      if (e.shortcut) {
        EXPECT_EQ(a->shortcut(), QKeySequence(QString::fromLatin1(e.shortcut)));
      }
      a->trigger();
    }
  }
  // One command per entry, because 1011 was enabled and every action was triggered.
  ASSERT_EQ(d.commands.size(), static_cast<size_t>(entries));
  // The first action triggered is the File menu's first entry.
  EXPECT_EQ(d.commands.front().id, res::IDM_SAVE_LOG);

  d.commands.clear();
  // The entry follows its button: disabling 1011 disables its action, and 1000's new text becomes
  // the entry's text.
  w.Enable(1011, false);
  w.SetText(1000, u"Disconnect");
  QAction* version = w.MenuAction(1011);
  EXPECT_FALSE(version->isEnabled());
  EXPECT_EQ(w.MenuAction(1000)->text(), QStringLiteral("Disconnect"));
  // Triggering a disabled QAction emits nothing, so no command may arrive.
  version->trigger();
  EXPECT_TRUE(d.commands.empty()) << "a disabled button's entry sent its command";

  w.SetMenuCheck(res::IDM_COMPACT, true);
  EXPECT_TRUE(w.MenuAction(res::IDM_COMPACT)->isChecked());
}

TEST_F(DesktopLayoutTest, StatusBarPartsAndThePlaceKeptOnAScreenThatExists) {
  RecordingDialog d(host_, 102);
  OpenDesktop(d);
  fw::QtWindow& w = d.Qt();
  w.SetStatusText(res::kStatusReads, u"Reads: 2");
  // An empty part is hidden, so only two labels remain visible; sorting makes the order of the
  // labels irrelevant.
  w.SetStatusText(res::kStatusBroker, u"");
  ASSERT_NE(w.StatusBar(), nullptr);
  QStringList shown;
  for (QLabel* l : w.StatusBar()->findChildren<QLabel*>())
    if (l->isVisibleTo(w.Widget())) shown << l->text();
  shown.sort();
  EXPECT_EQ(shown, (QStringList{"Not connected", "Reads: 2"}));

  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    fw::Rect asked;
    bool kept;
  } places[] = {
      {{screen.x() + 20, screen.y() + 30, 700, 500}, true},
      {{screen.right() + 2000, screen.y(), 700, 500}, false},  // a screen that is gone
      {{screen.x() + 10, screen.y() + 10, 100, 80}, true},     // smaller than the content
  };
  for (const auto& p : places) {
    SCOPED_TRACE(testing::Message() << p.asked.x << "," << p.asked.y);
    w.RestorePlacement(p.asked);
    fw::Rect got;
    ASSERT_TRUE(w.GetPlacement(got));
    // One pixel of slack on the width: an asked 100 with a 640 hint requires at least 639.
    EXPECT_GE(got.w, std::max(p.asked.w, w.Widget()->minimumSizeHint().width()) - 1);
    EXPECT_GE(got.h, std::max(p.asked.h, w.Widget()->minimumSize().height()));
    // The position is kept exactly when it was on the screen and changed otherwise.
    EXPECT_EQ(got.x == p.asked.x && got.y == p.asked.y, p.kept);
    EXPECT_TRUE(screen.intersects(QRect(got.x, got.y, got.w, got.h)));
  }
}

}  // namespace
