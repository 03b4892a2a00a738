// What a desktop window has around its controls: the menu bar, the status bar, its place
// on the screen kept from one run to the next, the clipboard and the desktop's viewers.

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QTextBlock>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "framework/qt/QtWindow.h"

namespace fw {
namespace {

// A remembered place counts as still on a screen when at least this much of the window
// (in pixels, both ways) would be seen there, enough to take it by its caption.
constexpr int kMinimumSeenPx = 48;

}  // namespace

void QtWindow::SetMenuBar(const std::vector<Menu>& menus) {
  if (!widget_ || menuBar_) return;
  EnsurePage();
  menuBar_ = new QMenuBar(widget_);
  frame_->setMenuBar(menuBar_);
  for (const Menu& m : menus) {
    QMenu* menu = menuBar_->addMenu(ToQString(m.title));
    for (const MenuEntry& e : m.entries) {
      if (e.kind == MenuEntry::Kind::Separator) {
        menu->addSeparator();
        continue;
      }
      QAction* action = menu->addAction(ToQString(e.text));
      action->setData(e.command);
      action->setCheckable(e.kind == MenuEntry::Kind::Toggle);
      if (e.shortcut) {
        action->setShortcut(QKeySequence(QString::fromLatin1(e.shortcut)));
        action->setShortcutContext(Qt::WindowShortcut);
      }
      const int command = e.command;
      QObject::connect(action, &QAction::triggered, guard_.get(), [this, command] { OnMenuCommand(command); });
      menuActions_[command] = action;
    }
  }
  for (const auto& [command, action] : menuActions_) SyncMenuEntry(command);
}

void QtWindow::SyncMenuEntry(int id) {
  QAction* action = MenuAction(id);
  const ControlState* c = Find(id);
  if (!action || !c || c->kind != ControlKind::PushButton) return;
  action->setEnabled(c->widget->isEnabledTo(widget_));
  if (action->text().isEmpty() || action->property("followsCaption").toBool()) {
    action->setProperty("followsCaption", true);
    action->setText(DisplayText(c->text));
  }
}

void QtWindow::OnMenuCommand(int command) {
  // A shortcut reaches an entry without its menu being opened: the button decides now.
  const ControlState* c = Find(command);
  if (c && c->kind == ControlKind::PushButton && !c->widget->isEnabledTo(widget_)) return;
  Send(command, Notify::Clicked);
}

QAction* QtWindow::MenuAction(int command) const {
  auto it = menuActions_.find(command);
  return it == menuActions_.end() ? nullptr : it->second;
}

void QtWindow::SetMenuCheck(int command, bool checked) {
  if (QAction* action = MenuAction(command)) action->setChecked(checked);
}

void QtWindow::SetStatusText(int part, const WString& text) {
  if (!widget_ || part < 0) return;
  EnsurePage();
  if (!statusBar_) {
    statusBar_ = new QStatusBar(widget_);
    frame_->addWidget(statusBar_);
  }
  while (statusParts_.size() <= static_cast<size_t>(part)) {
    auto* label = new QLabel(statusBar_);
    label->setTextFormat(Qt::PlainText);
    label->hide();
    // The first part takes the room there is, never widening the window (a long port name
    // is cut); the others stand at the right, in their order.
    if (statusParts_.empty()) {
      label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      label->setMinimumWidth(1);
      statusBar_->addWidget(label, 1);
    } else {
      statusBar_->addPermanentWidget(label);
    }
    statusParts_.push_back(label);
  }
  QLabel* label = statusParts_[static_cast<size_t>(part)];
  label->setText(ToQString(text));
  label->setVisible(!text.empty());
}

void QtWindow::SetSelectable(int id) {
  ControlState* c = Find(id, ControlKind::Static);
  if (!c) return;
  auto* label = static_cast<QLabel*>(c->widget);
  label->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setCursor(Qt::IBeamCursor);
}

void QtWindow::SetClipboardText(const WString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return;
  // Both the clipboard and, where the desktop has one, the selection a middle click pastes.
  clipboard->setText(ToQString(text));
  if (clipboard->supportsSelection()) clipboard->setText(ToQString(text), QClipboard::Selection);
}

WString QtWindow::GetCaretLine(int id) const {
  const ControlState* c = Find(id, ControlKind::Edit);
  if (!c) return {};
  auto* edit = qobject_cast<QPlainTextEdit*>(c->widget);
  return edit ? FromQString(edit->textCursor().block().text()) : WString();
}

bool QtWindow::GetPlacement(Rect& placement) const {
  if (!widget_) return false;
  // A maximised window is remembered by the place it comes back to.
  const QRect client = widget_->isMaximized() ? widget_->normalGeometry() : widget_->geometry();
  const QPoint frame = widget_->isMaximized() ? client.topLeft() : widget_->pos();
  placement = Rect{frame.x(), frame.y(), client.width(), client.height()};
  return true;
}

void QtWindow::RestorePlacement(const Rect& placement) {
  if (!widget_ || placement.w <= 0 || placement.h <= 0) return;
  if (QLayout* l = widget_->layout()) l->activate();
  const QSize content = widget_->minimumSizeHint().expandedTo(widget_->minimumSize());
  const QRect wanted(placement.x, placement.y, placement.w, placement.h);
  QScreen* shown = nullptr;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect seen = screen->availableGeometry().intersected(wanted);
    if (seen.width() >= kMinimumSeenPx && seen.height() >= kMinimumSeenPx) {
      shown = screen;
      break;
    }
  }
  QScreen* screen = shown ? shown : QGuiApplication::primaryScreen();
  QSize size = wanted.size().expandedTo(content);
  if (screen) size = size.boundedTo(screen->availableGeometry().size()).expandedTo(content);
  widget_->resize(size);
  if (shown) {
    widget_->move(wanted.topLeft());
  } else {
    CenterWindow();
  }
}

bool QtWindow::OpenDocument(const WString& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(ToQString(path)));
}

}  // namespace fw
