// The two arrangements of a window's controls: the template's places in pixels from dialog
// units, and the desktop layout's groups of rows and columns. The controls move between
// them as they are, with their texts, states and connections.

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include "framework/qt/QtWindow.h"

namespace fw {
namespace {

// How much larger the large texts are than the dialog's font.
constexpr double kLargeTextScale = 1.4;
// Characters a prefix or suffix field shows in the desktop arrangement ("41:42:0D").
constexpr int kKeyListChars = 12;
// Digits of the large font a large text has room for (a type's name or a code after its
// label), so that a longer value does not move the controls around it.
constexpr int kLargeTextDigits = 24;

// The page the controls lie on, between the menu bar and the status bar.
class Page final : public QWidget {
 public:
  Page(QWidget* parent, std::function<void()> onResized) : QWidget(parent), onResized_(std::move(onResized)) {}

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (onResized_) onResized_();
  }

 private:
  std::function<void()> onResized_;
};

// Gives the widget a new parent and keeps whether it was hidden, which a new parent forgets.
void MoveTo(QWidget* w, QWidget* parent) {
  const bool hidden = w->isHidden();
  if (w->parentWidget() != parent) w->setParent(parent);
  w->setVisible(!hidden);
}

}  // namespace

QWidget* QtWindow::Surface() const { return page_ ? page_.data() : widget_.data(); }

void QtWindow::EnsurePage() {
  if (page_ || !widget_) return;
  QPointer<QObject> guard(guard_.get());
  page_ = new Page(widget_, [this, guard] {
    if (guard) OnResized();
  });
  page_->resize(widget_->size());
  for (const Placed& p : placed_) MoveTo(p.widget, page_);
  frame_ = new QVBoxLayout(widget_);
  frame_->setContentsMargins(0, 0, 0, 0);
  frame_->setSpacing(0);
  frame_->addWidget(page_, 1);
  // The page keeps the template's size as the smallest; the window adds its bars to it.
  widget_->setMinimumSize(0, 0);
  page_->setMinimumSize(templateSize_);
}

void QtWindow::SetDesktopLayout(const DesktopLayout* layout) {
  if (!widget_) return;
  EnsurePage();
  desktopLayout_ = layout;
  // Overlay mode shows the template's places; the arrangement asked for comes after it.
  if (overlayOn_) return;
  if (layout) {
    ArrangeDesktop(*layout);
  } else {
    ArrangeTemplate();
  }
  frame_->activate();
  const QSize content = widget_->minimumSizeHint().expandedTo(widget_->minimumSize());
  widget_->resize(layout ? QSize(layout->width, layout->height).expandedTo(content) : content);
}

void QtWindow::ArrangeTemplate() {
  if (!page_) return;
  desktopShown_ = false;
  for (const Placed& p : placed_) {
    MoveTo(p.widget, page_);
    p.widget->setGeometry(p.place);
    // The fonts and widths the desktop arrangement gave.
    p.widget->setFont(widget_->font());
    p.widget->setMinimumWidth(0);
    if (qobject_cast<QLabel*>(p.widget)) p.widget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }
  // In the template's order, so that a control drawn above another is so again.
  for (const Placed& p : placed_) p.widget->raise();
  for (const Placed& p : placed_)
    if (p.kind == ControlKind::GroupBox) p.widget->lower();
  groups_.clear();
  delete desktop_;
  desktop_ = nullptr;
  delete page_->layout();
  page_->setMinimumSize(templateSize_);
  for (auto& [id, c] : controls_) ShowCaption(c);
  OnResized();
}

void QtWindow::ArrangeDesktop(const DesktopLayout& layout) {
  if (!page_) return;
  if (desktopShown_) ArrangeTemplate();
  desktopShown_ = true;
  if (!stash_) {
    stash_ = new QWidget(page_);
    stash_->hide();
  }
  desktop_ = new QWidget(page_);
  auto* grid = new QGridLayout(desktop_);
  std::set<QWidget*> laidOut;
  for (const LayoutGroup& g : layout.groups) {
    const QString caption = ToQString(g.caption);
    QWidget* box = caption.isEmpty() ? new QWidget(desktop_) : new QGroupBox(caption, desktop_);
    auto* cells = new QGridLayout(box);
    Group group{box, {}};
    int columns = 0;
    for (const LayoutCell& cell : g.cells) {
      QWidget* w = Control(cell.id);
      if (!w || !laidOut.insert(w).second) continue;
      const bool hidden = w->isHidden();
      // A control that grows fills its cell; the others keep their height at the top of it.
      const bool grows = qobject_cast<QPlainTextEdit*>(w) != nullptr;
      cells->addWidget(w, cell.row, cell.column, 1, cell.columnSpan, grows ? Qt::Alignment() : Qt::AlignTop);
      w->setVisible(!hidden);
      group.members.push_back(w);
      columns = std::max(columns, cell.column + cell.columnSpan);
    }
    cells->setColumnStretch(g.growColumn >= 0 ? g.growColumn : columns, 1);
    grid->addWidget(box, g.row, g.column, g.rowSpan, g.columnSpan);
    groups_.push_back(std::move(group));
  }
  grid->setRowStretch(layout.growRow, 1);
  for (const Placed& p : placed_)
    if (!laidOut.count(p.widget)) MoveTo(p.widget, stash_);

  QFont large = widget_->font();
  large.setPointSizeF(large.pointSizeF() * kLargeTextScale);
  large.setBold(true);
  for (int id : layout.largeText) {
    QWidget* w = Control(id);
    if (!w) continue;
    w->setFont(large);
    w->setMinimumWidth(QFontMetrics(large).horizontalAdvance(QString(kLargeTextDigits, QLatin1Char('0'))));
    w->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  for (const Placed& p : placed_) {
    if (auto* line = qobject_cast<QLineEdit*>(p.widget))
      line->setMinimumWidth(line->fontMetrics().averageCharWidth() * kKeyListChars);
  }

  auto* column = new QVBoxLayout(page_);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(desktop_);
  page_->setMinimumSize(0, 0);
  for (auto& [id, c] : controls_) ShowCaption(c);
  UpdateGroups();
}

void QtWindow::UpdateGroups() {
  for (const Group& g : groups_) {
    const bool any = std::any_of(g.members.begin(), g.members.end(), [](QWidget* w) { return !w->isHidden(); });
    g.box->setVisible(any);
  }
}

}  // namespace fw
