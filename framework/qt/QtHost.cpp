/*
 * Puts the host's services on Qt: each modal run is a nested QEventLoop tracked on a stack, each
 * descriptor watch a QSocketNotifier keyed by fd, each timer a single-shot QTimer keyed by an
 * increasing id, plus a tray icon with an optional menu. All state lives in Impl, held by
 * shared_ptr, and the callbacks given to Qt and to windows keep only a weak_ptr, so they do
 * nothing once the host is gone. EndModal called before RunModal is remembered in endedEarly, and
 * the later RunModal returns at once. After Quit, every run is ended and RunModal returns
 * immediately.
 */
#include "framework/qt/QtHost.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QSocketNotifier>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "framework/qt/QtWindow.h"

namespace fw {

struct QtHost::Impl {
  // Lives on RunModal's stack; runs holds its address only while its loop executes.
  struct ModalRun {
    CDialog* dialog = nullptr;
    QEventLoop* loop = nullptr;
    bool ended = false;
  };

  struct Watch {
    QSocketNotifier* notifier = nullptr;
  };

  // Ends the innermost running modal run of the dialog; false when there is none.
  bool EndRun(CDialog* dialog) {
    // Searching from the back ends the innermost run of that dialog, skipping runs already ended.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
      ModalRun* run = *it;
      if (run->dialog == dialog && !run->ended) {
        run->ended = true;
        run->loop->quit();
        return true;
      }
    }
    return false;
  }

  // Ends every unended run of the dialog, not only the innermost, and forgets any pending early
  // end.
  void WindowDestroyed(CDialog* dialog) {
    endedEarly.erase(dialog);
    while (EndRun(dialog)) {
    }
  }

  PictureFiles pictures;
  std::vector<ModalRun*> runs;  // innermost last
  // Dialogs whose modal run was ended before it started.
  std::set<CDialog*> endedEarly;
  // One watch per descriptor: WatchFd replaces an existing one.
  std::map<int, Watch> watches;
  std::map<int, Watch> writableWatches;
  std::map<TimerId, QTimer*> timers;
  // Ids are pre-incremented, so the first is 1 and 0 is not handed out here.
  TimerId lastTimer = 0;
  QSystemTrayIcon* tray = nullptr;
  std::function<void()> trayActivated;
  // Set by Quit; nothing here clears it.
  bool quitting = false;
  QMenu* trayMenu = nullptr;
  std::vector<TrayEntry> trayEntries;
};

QtHost::QtHost(PictureFiles pictures) : impl_(std::make_shared<Impl>()) { impl_->pictures = std::move(pictures); }

QtHost::~QtHost() {
  // Notifiers and timers still registered are deleted directly here.
  for (auto* watches : {&impl_->watches, &impl_->writableWatches}) {
    for (auto& [fd, watch] : *watches) delete watch.notifier;
    watches->clear();
  }
  for (auto& [id, timer] : impl_->timers) delete timer;
  impl_->timers.clear();
  delete impl_->tray;
  impl_->tray = nullptr;
  delete impl_->trayMenu;
  impl_->trayMenu = nullptr;
}

void QtHost::ShowTrayIcon(int iconResource, const WString& toolTip, std::function<void()> onActivated) {
  // Without a system tray the call does nothing, and the callback is not stored.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  impl_->trayActivated = std::move(onActivated);
  if (!impl_->tray) {
    // The icon is made once; later calls only replace the callback, menu and tool tip.
    const std::filesystem::path file = impl_->pictures(iconResource);
    QIcon icon(QPixmap(QString::fromStdString(file.string())));
    if (icon.isNull()) {
      // An empty tray icon cannot be found or clicked: the desktop's own stands in.
      ReportUnloadablePicture(file);
      icon = QIcon::fromTheme(QStringLiteral("input-keyboard"),
                              QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
    }
    impl_->tray = new QSystemTrayIcon(icon);
    std::weak_ptr<Impl> host = impl_;
    QObject::connect(impl_->tray, &QSystemTrayIcon::activated, [host](QSystemTrayIcon::ActivationReason reason) {
      auto impl = host.lock();
      // Context-menu clicks are left to the menu and do not run the callback.
      if (!impl || reason == QSystemTrayIcon::Context) return;
      // Copied: the callback may hide the icon and drop itself.
      if (auto activated = impl->trayActivated) activated();
    });
  }
  // A menu set before the icon existed is attached now.
  if (impl_->trayMenu) impl_->tray->setContextMenu(impl_->trayMenu);
  impl_->tray->setToolTip(QString::fromStdU16String(toolTip));
  impl_->tray->show();
}

void QtHost::HideTrayIcon() {
  impl_->trayActivated = nullptr;
  if (impl_->tray) impl_->tray->hide();
}

void QtHost::SetTrayMenu(std::vector<TrayEntry> entries) {
  impl_->trayEntries = std::move(entries);
  // The menu is made once and cleared on each call, then rebuilt from the new entries.
  if (!impl_->trayMenu) impl_->trayMenu = new QMenu();
  impl_->trayMenu->clear();
  std::weak_ptr<Impl> host = impl_;
  for (size_t i = 0; i < impl_->trayEntries.size(); ++i) {
    QAction* action = impl_->trayMenu->addAction(QString::fromStdU16String(impl_->trayEntries[i].text));
    // Each action captures its index, not the entry, and reads the current list when triggered;
    // the bounds check covers a shorter list.
    QObject::connect(action, &QAction::triggered, [host, i] {
      auto impl = host.lock();
      if (!impl || i >= impl->trayEntries.size()) return;
      // Copied: the entry may hide the icon or set other entries.
      if (auto chosen = impl->trayEntries[i].chosen) chosen();
    });
  }
  if (impl_->tray) impl_->tray->setContextMenu(impl_->trayMenu);
}

std::unique_ptr<IWindow> QtHost::CreateDialogWindow(CDialog& dialog, const DialogTemplate& tpl, CDialog* owner) {
  // A new window for the dialog clears an early end left from an earlier window.
  impl_->endedEarly.erase(&dialog);
  QWidget* parent = nullptr;
  if (owner) {
    // The owner's widget becomes the Qt parent only when the owner's window is a QtWindow.
    if (auto* ownerWindow = dynamic_cast<QtWindow*>(owner->Window())) parent = ownerWindow->Widget();
  }
  std::weak_ptr<Impl> host = impl_;
  return std::make_unique<QtWindow>(
      dialog, tpl, parent, impl_->pictures,
      [host](CDialog& destroyed) {
        if (auto impl = host.lock()) impl->WindowDestroyed(&destroyed);
      },
      [host] {
        const auto impl = host.lock();
        // Lets the window ask whether the host is quitting.
        return impl && impl->quitting;
      });
}

void QtHost::Quit() {
  impl_->quitting = true;
  // Every unended run is marked and its loop told to quit; the loops return innermost first.
  for (Impl::ModalRun* run : impl_->runs) {
    if (run->ended) continue;
    run->ended = true;
    run->loop->quit();
  }
  // Each nested loop returns once the loops inside it have.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // Message boxes and file choosers are ended with Cancel or reject, and open menus closed.
    if (auto* box = qobject_cast<QMessageBox*>(window)) {
      box->done(QMessageBox::Cancel);
    } else if (auto* chooser = qobject_cast<QFileDialog*>(window)) {
      chooser->reject();
    } else if (auto* menu = qobject_cast<QMenu*>(window)) {
      menu->close();
    }
  }
}

void QtHost::RunModal(CDialog& dialog) {
  if (impl_->quitting) return;
  // An EndModal that came before this call is consumed here, and the run does not start.
  if (impl_->endedEarly.erase(&dialog) != 0) return;
  if (!dialog.IsWindow()) return;
  QEventLoop loop;
  Impl::ModalRun run{&dialog, &loop, false};
  impl_->runs.push_back(&run);
  // One pass: the loop also returns when the application quits, and then so does this run.
  loop.exec();
  auto& runs = impl_->runs;
  // The run is removed by address before run and loop go out of scope, so runs holds no pointer to
  // them.
  runs.erase(std::remove(runs.begin(), runs.end(), &run), runs.end());
}

void QtHost::EndModal(CDialog& dialog) {
  // With no run of the dialog to end, the request is kept for the next RunModal.
  if (!impl_->EndRun(&dialog)) impl_->endedEarly.insert(&dialog);
}

// Blocks the calling thread; Qt events are not handled meanwhile.
void QtHost::Sleep(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint64_t QtHost::NowMs() const {
  // A steady clock is unaffected by wall-clock changes; its epoch is unspecified, so only
  // differences between readings mean anything.
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

namespace {

QSocketNotifier* MakeNotifier(int fd, QSocketNotifier::Type type, std::function<void()> onReady) {
  auto* notifier = new QSocketNotifier(static_cast<qintptr>(fd), type);
  // The callback sits in a shared_ptr so that each copy of the lambda shares it.
  auto callback = std::make_shared<std::function<void()>>(std::move(onReady));
  // With the notifier as context, the connection goes away with the notifier.
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [callback] {
    // A copy of the handle keeps the callback alive when it unwatches its own descriptor.
    const auto keep = callback;
    (*keep)();
  });
  return notifier;
}

template <typename Watches>
void Unwatch(Watches& watches, int fd) {
  auto it = watches.find(fd);
  if (it == watches.end()) return;
  auto* notifier = it->second.notifier;
  // The entry is erased first, so a new watch for the same fd can be made while the old notifier
  // waits for deletion.
  watches.erase(it);
  // The call may come from the notifier's own signal.
  notifier->setEnabled(false);
  // deleteLater instead of delete, since the notifier may be emitting the signal that led here.
  notifier->deleteLater();
}

}  // namespace

void QtHost::WatchFd(int fd, std::function<void()> onReadable) {
  UnwatchFd(fd);
  impl_->watches[fd] = Impl::Watch{MakeNotifier(fd, QSocketNotifier::Read, std::move(onReadable))};
}

void QtHost::UnwatchFd(int fd) { Unwatch(impl_->watches, fd); }

void QtHost::WatchFdWritable(int fd, std::function<void()> onWritable) {
  UnwatchFdWritable(fd);
  impl_->writableWatches[fd] = Impl::Watch{MakeNotifier(fd, QSocketNotifier::Write, std::move(onWritable))};
}

void QtHost::UnwatchFdWritable(int fd) { Unwatch(impl_->writableWatches, fd); }

QtHost::TimerId QtHost::StartTimer(unsigned delayMs, Callback onDue) {
  const TimerId id = ++impl_->lastTimer;
  auto* timer = new QTimer();
  timer->setSingleShot(true);
  // A coarse timer may fire 5 % late; the key delay and the line pacing count milliseconds.
  timer->setTimerType(Qt::PreciseTimer);
  std::weak_ptr<Impl> host = impl_;
  // A timer whose entry is gone was cancelled, and its callback is not run.
  QObject::connect(timer, &QTimer::timeout, timer, [host, id, onDue = std::move(onDue)] {
    auto impl = host.lock();
    if (!impl) return;
    auto it = impl->timers.find(id);
    if (it == impl->timers.end()) return;
    // The entry goes before the callback runs, so CancelTimer(id) from inside it finds nothing.
    it->second->deleteLater();
    impl->timers.erase(it);
    // The copy outlives the timer object, and the callback may start another timer.
    const Callback due = onDue;
    due();
  });
  impl_->timers[id] = timer;
  // QTimer takes an int: a delay of UINT_MAX ms becomes 2147483647 ms.
  timer->start(static_cast<int>(std::min<unsigned>(delayMs, std::numeric_limits<int>::max())));
  return id;
}

void QtHost::CancelTimer(TimerId id) {
  auto it = impl_->timers.find(id);
  // An id that is unknown, already fired or already cancelled is ignored.
  if (it == impl_->timers.end()) return;
  QTimer* timer = it->second;
  impl_->timers.erase(it);
  // The call may come from another timer's callback while this one's signal is queued.
  timer->stop();
  timer->deleteLater();
}

}  // namespace fw
