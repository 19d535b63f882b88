/*
 * Builds a dialog window from its template for each modal run and turns Qt events into calls of
 * virtual handlers. DoModal creates the controls, runs OnInitDialog, enters the event loop unless
 * the dialog has already ended, then tears everything down through DestroyWindow, so one object
 * can run again. items_ holds the controls in template order and drives lookup, tab order and the
 * default button. hasWindow_ keeps most handlers quiet while the window is being built or is gone;
 * ended_ and modalRunning_ tell DestroyWindow whether it still has to end a run.
 */
#include "Dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include "ControlFactory.h"
#include "DataExchange.h"
#include "DialogControl.h"
#include "MainWindow.h"
#include "MenuTemplate.h"
#include "MessageBoxService.h"
#include "Static.h"
#include "WinApp.h"
#include "WindowMessage.h"

namespace {

// CustomizeWindowHint switches off Qt's default decorations, so the title bar shows just the parts
// whose style bits are set.
Qt::WindowFlags WindowFlagsOf(std::uint32_t style) {
  Qt::WindowFlags flags = (style & kWindowInTaskBar) != 0 ? Qt::Window : Qt::Dialog;
  flags |= Qt::CustomizeWindowHint;
  if ((style & kWindowCaption) != 0) flags |= Qt::WindowTitleHint;
  if ((style & kWindowSystemMenu) != 0)
    flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if ((style & kWindowMinimizeBox) != 0) flags |= Qt::WindowMinimizeButtonHint;
  if ((style & kWindowMaximizeBox) != 0) flags |= Qt::WindowMaximizeButtonHint;
  return flags;
}

}  // namespace

Dialog::Dialog(unsigned templateId, QWidget* parent) : QDialog(parent), templateId_(templateId) {}

// Calls ReleaseWindow and not DestroyWindow: a virtual OnDestroy could no longer reach a derived
// class here. Attached controls that were members of the derived class are already destroyed, and
// their QPointers in items_ read null.
Dialog::~Dialog() {
  if (hasWindow_) ReleaseWindow();
}

int Dialog::DoModal() {
  if (hasWindow_ || !CreateFromTemplate()) return -1;
  QWidget* owner = parentWidget() != nullptr ? parentWidget()->window() : GetMainWindow();
  if (owner == this) owner = nullptr;
  // Without a Qt parent the native window has to be tied to its owner by hand. winId() comes first
  // because it forces the native window into being; windowHandle() may be null until then.
  if (owner != nullptr && parentWidget() == nullptr && owner->windowHandle() != nullptr) {
    winId();
    windowHandle()->setTransientParent(owner->windowHandle());
  }
  // Lives until the function returns, so it spans OnInitDialog, the event loop and DestroyWindow.
  ModalOwnerBlock block(owner);
  // Set before OnInitDialog, so that an EndDialog call in there can replace it and result() below
  // picks up its code.
  setResult(-1);
  modalRunning_ = true;
  // False means the handler has placed the focus itself. If it destroyed the window instead,
  // items_ is empty and the loop does nothing.
  if (OnInitDialog()) {
    for (const Item& item : items_) {
      if (item.widget != nullptr && item.widget->isEnabled() && IsTabStop(item.widget)) {
        item.widget->setFocus(Qt::TabFocusReason);
        break;
      }
    }
  }
  int endCode = result();
  // A dialog ended or destroyed during OnInitDialog is never shown. Entering exec() would show it
  // and reset the stored result.
  if (hasWindow_ && !ended_) {
    setWindowModality(Qt::ApplicationModal);
    endCode = exec();
  }
  // Cleared first, so DestroyWindow just hides and releases and doesn't try to end a loop that has
  // returned.
  modalRunning_ = false;
  if (hasWindow_) DestroyWindow();
  return endCode;
}

// done() hides the dialog and lets exec() return, but the controls stay until DoModal destroys the
// window, so a handler can still read them after this call. ended_ is set first because hiding
// runs OnShowWindow(false), and a DestroyWindow from there must not call done() again.
void Dialog::EndDialog(int result) {
  ended_ = true;
  done(result);
}

void Dialog::DestroyWindow() {
  if (!hasWindow_) return;
  // Runs before anything is taken down, so an override can still read the controls and the
  // placement.
  OnDestroy();
  bool wasMainWindow = GetMainWindow() == this;
  if (modalRunning_ && !ended_) {
    ended_ = true;
    done(-1);
  } else {
    // Hiding comes before ReleaseWindow, while hasWindow_ is still true; otherwise hideEvent would
    // not report OnShowWindow(false).
    hide();
  }
  ReleaseWindow();
  // The end of the main window is also the end of the application's message processing.
  if (wasMainWindow) {
    SetMainWindow(nullptr);
    if (auto* application = dynamic_cast<WinApp*>(QCoreApplication::instance())) {
      application->EndMessageProcessing();
    }
  }
}

bool Dialog::CreateFromTemplate() {
  const DialogTemplate* dialogTemplate = FindDialogTemplate(templateId_);
  if (dialogTemplate == nullptr) return false;
  // The units and all control rectangles are computed from this font, so the substitutions must be
  // in place before it is measured.
  InstallFontSubstitutions();
  QFont font = DialogFont(dialogTemplate->fontName, dialogTemplate->pointSize);
  setFont(font);
  units_ = DialogUnits(font);
  setWindowTitle(QString::fromUtf8(dialogTemplate->caption));
  setWindowFlags(WindowFlagsOf(dialogTemplate->style));
  setSizeGripEnabled(false);

  // The controls sit on the dialog itself unless CreateMenuBar puts a separate area in its place.
  clientArea_ = this;
  if (dialogTemplate->menuId != 0) CreateMenuBar(dialogTemplate->menuId);
  CreateControls(*dialogTemplate);

  // The template's height covers the client area alone, so the menu bar is added on top: cy 100
  // with a base height of 16 gives 200 pixels, and a 22-pixel menu bar makes 222.
  int menuHeight = menuBar_ != nullptr ? menuBar_->sizeHint().height() : 0;
  QSize size(units_.X(dialogTemplate->cx), units_.Y(dialogTemplate->cy) + menuHeight);
  if ((dialogTemplate->style & kWindowSizingBorder) != 0) {
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(size);
  } else {
    setFixedSize(size);
  }
  // Set last, so the resize events caused by building the window don't reach OnSize through
  // resizeEvent.
  hasWindow_ = true;
  ended_ = false;
  return true;
}

// An unknown menu id leaves menuBar_ null and the controls directly on the dialog.
void Dialog::CreateMenuBar(unsigned menuId) {
  const MenuTemplate* menu = FindMenuTemplate(menuId);
  if (menu == nullptr) return;
  menuBar_ = new QMenuBar(this);
  for (const PopupMenuTemplate& popup : menu->popups) {
    QMenu* popupMenu = menuBar_->addMenu(QString::fromUtf8(popup.text));
    for (const MenuItemTemplate& item : popup.items) {
      QAction* action = popupMenu->addAction(QString::fromUtf8(item.text));
      int id = static_cast<int>(item.commandId);
      // Menu items take the same path as buttons, so one OnCommand serves both.
      connect(action, &QAction::triggered, this,
              [this, id] { DispatchCommand(id, kButtonClicked); });
    }
  }
  // The controls sit below the menu bar, as in the platform's client area.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setMenuBar(menuBar_);
  clientArea_ = new QWidget(this);
  // Resizing this area raises no resizeEvent on the dialog; eventFilter passes its size to OnSize
  // instead.
  clientArea_->installEventFilter(this);
  layout->addWidget(clientArea_);
}

// The widgets made here belong to clientArea_ and are deleted in ReleaseWindow unless
// AttachControl replaces them. items_ keeps pointers into the template, which must therefore
// outlive the window.
void Dialog::CreateControls(const DialogTemplate& dialogTemplate) {
  for (const ControlTemplate& control : dialogTemplate.controls) {
    DialogControl* object = CreateControl(control.kind);
    QWidget* widget = object->Widget();
    widget->setParent(clientArea_);
    object->ApplyTemplate(control, units_);
    QRect rect = units_.ToPixels(control.x, control.y, control.cx, control.cy);
    if (control.kind == ControlKind::Icon && control.cx == 0) rect.setSize({kIconSize, kIconSize});
    widget->setGeometry(rect);
    // setParent leaves a widget hidden; after this call it appears together with the dialog.
    widget->show();
    // Bound after ApplyTemplate, so that setting the initial text doesn't count as a change made
    // in a live window.
    object->BindWindow(control.id);
    items_.push_back({&control, widget, false});
  }
}

// Puts the caller's object in the place of the item's current widget, with the same parent,
// rectangle and stacking position. Every data exchange pass may call it: once the object is
// attached, it returns early and its contents stay untouched.
bool Dialog::AttachControl(int id, DialogControl& control) {
  Item* item = FindItem(id);
  if (item == nullptr || item->widget == nullptr) return false;
  QWidget* previous = item->widget;
  QWidget* widget = control.Widget();
  if (widget == previous) return true;
  widget->setParent(previous->parentWidget());
  control.ApplyTemplate(*item->control, units_);
  widget->setGeometry(previous->geometry());
  widget->stackUnder(previous);
  control.BindWindow(id);
  // Comes after BindWindow, so an override already sees the control id and a live window.
  control.PreSubclassWindow();
  widget->show();
  if (item->attached) {
    // Another object held the item: it loses its window, never its life.
    if (auto* old = dynamic_cast<DialogControl*>(previous)) old->UnbindWindow();
    previous->hide();
    previous->setParent(nullptr);
  } else {
    delete previous;
  }
  item->widget = widget;
  item->attached = true;
  return true;
}

// Undoes CreateFromTemplate so that the next run starts from nothing. Attached controls belong to
// the caller: they are unbound and unparented before clientArea_ is deleted, which would otherwise
// delete them as its children.
void Dialog::ReleaseWindow() {
  for (const auto& [id, timer] : timers_) killTimer(timer);
  timers_.clear();
  for (Item& item : items_) {
    if (item.widget == nullptr) continue;
    if (item.attached) {
      if (auto* control = dynamic_cast<DialogControl*>(item.widget.data())) control->UnbindWindow();
      item.widget->hide();
      item.widget->setParent(nullptr);
    } else {
      delete item.widget;
    }
  }
  items_.clear();
  if (clientArea_ != this) {
    // The dialog must be left without a layout, because a widget accepts a new one only when it
    // has none.
    delete layout();
    delete menuBar_;
    delete clientArea_;
  }
  clientArea_ = nullptr;
  // Dropped with the window, so items that OnInitDialog adds don't pile up from run to run.
  delete systemMenu_;
  systemMenu_ = nullptr;
  hasWindow_ = false;
}

bool Dialog::focusNextPrevChild(bool next) {
  // Qt's own focus chain leaves compound controls (an edit and its inner
  // editor) where they were added, not where the template puts them.
  std::vector<QWidget*> stops;
  int current = -1;
  QWidget* focus = QApplication::focusWidget();
  for (const Item& item : items_) {
    QWidget* widget = item.widget;
    if (widget == nullptr || !widget->isVisible() || !widget->isEnabled() || !IsTabStop(widget)) {
      continue;
    }
    // The focus may lie in an inner widget, such as the editor inside an Edit, so the enclosing
    // item counts as the current stop.
    if (focus != nullptr && (widget == focus || widget->isAncestorOf(focus))) {
      current = static_cast<int>(stops.size());
    }
    stops.push_back(widget);
  }
  // With the focus outside the listed stops Qt decides. Past this point there is at least one
  // stop, so the modulo below never divides by zero.
  if (current < 0) return QDialog::focusNextPrevChild(next);
  const int count = static_cast<int>(stops.size());
  // Wraps at both ends: with 3 stops and current 0, going back gives (0 + 2) % 3 = 2, the last
  // one.
  QWidget* target = stops[static_cast<std::size_t>((current + (next ? 1 : count - 1)) % count)];
  target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

// When several controls share an id, the first in template order is found; GetDlgItem follows the
// same rule.
Dialog::Item* Dialog::FindItem(int id) {
  for (Item& item : items_) {
    if (item.control->id == id) return &item;
  }
  return nullptr;
}

// Both directions run the same DoDataExchange, and only the flag in dx differs.
bool Dialog::UpdateData(bool saveAndValidate) {
  DataExchange dx(*this, saveAndValidate);
  DoDataExchange(dx);
  return true;
}

QWidget* Dialog::GetDlgItem(int id) const {
  for (const Item& item : items_) {
    if (item.control->id == id) return item.widget;
  }
  return nullptr;
}

// An unknown id yields an empty string, since GetWindowText accepts null.
std::string Dialog::GetDlgItemText(int id) const { return GetWindowText(GetDlgItem(id)); }

void Dialog::SetDlgItemText(int id, const std::string& sjisText) {
  if (QWidget* item = GetDlgItem(id)) SetWindowText(item, sjisText);
}

QWidget* Dialog::ClientArea() const { return clientArea_; }

QMenu* Dialog::GetSystemMenu() {
  if (systemMenu_ == nullptr) {
    systemMenu_ = new QMenu(this);
    // The id passed on is the action's data(), so whoever adds an item must store its id there.
    connect(systemMenu_, &QMenu::triggered, this,
            [this](QAction* action) { OnSysCommand(action->data().toUInt()); });
  }
  return systemMenu_;
}

void Dialog::ShowSystemMenu(QPoint globalPos) {
  if (systemMenu_ != nullptr && !systemMenu_->isEmpty()) systemMenu_->popup(globalPos);
}

void Dialog::SetTimer(unsigned id, int milliseconds) {
  if (!hasWindow_) return;
  // The old Qt timer has to be stopped before its id is overwritten, or it would go on firing with
  // no entry in timers_.
  KillTimer(id);
  timers_[id] = startTimer(milliseconds);
}

void Dialog::KillTimer(unsigned id) {
  auto found = timers_.find(id);
  if (found == timers_.end()) return;
  killTimer(found->second);
  timers_.erase(found);
}

void Dialog::DispatchCommand(int id, int code) { OnCommand(id, code); }

bool Dialog::DispatchNotify(int id, int code, std::intptr_t* result) {
  return OnNotify(id, code, result);
}

bool Dialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void Dialog::DoDataExchange(DataExchange&) {}

void Dialog::OnOK() {
  if (!UpdateData(true)) return;
  EndDialog(kIdOk);
}

void Dialog::OnCancel() { EndDialog(kIdCancel); }

// Takes the command path, so an OnCommand override sees the close box exactly as it sees the
// Cancel button.
void Dialog::OnClose() { DispatchCommand(kIdCancel, kButtonClicked); }

bool Dialog::OnCommand(int id, int code) {
  if (code != kButtonClicked) return false;
  if (id == kIdOk) {
    OnOK();
    return true;
  }
  if (id == kIdCancel) {
    OnCancel();
    return true;
  }
  return false;
}

bool Dialog::OnNotify(int, int, std::intptr_t*) { return false; }

std::intptr_t Dialog::OnMessage(unsigned, std::uintptr_t, std::intptr_t) { return 0; }

void Dialog::OnSize(int, int) {}

void Dialog::OnShowWindow(bool) {}

void Dialog::OnDestroy() {}

void Dialog::OnTimer(unsigned) {}

void Dialog::OnSysCommand(unsigned) {}

bool Dialog::event(QEvent* event) {
  if (WindowMessageEvent* message = WindowMessageEvent::From(event)) {
    // A message that arrives after the window is gone is consumed, and its result stays as the
    // sender set it.
    if (!hasWindow_) return true;
    if (message->message == kMessageClose) {
      OnClose();
    } else {
      message->result = OnMessage(message->message, message->wparam, message->lparam);
    }
    return true;
  }
  return QDialog::event(event);
}

bool Dialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == clientArea_ && clientArea_ != this && event->type() == QEvent::Resize) {
    OnSize(clientArea_->width(), clientArea_->height());
  }
  return QDialog::eventFilter(watched, event);
}

void Dialog::PressDefaultButton() {
  // The template's default button: Qt makes every auto-default button that
  // once had the focus the default one and keeps it so.
  for (const Item& item : items_) {
    auto* button = qobject_cast<QPushButton*>(item.widget.data());
    bool isDefault =
        item.control != nullptr && item.control->kind == ControlKind::DefaultPushButton;
    // The kind comes from the template, so an attached button object still counts as the default
    // one. If it is disabled, Enter falls through to the plain OK command below.
    if (button != nullptr && isDefault && button->isEnabled()) {
      button->click();
      return;
    }
  }
  DispatchCommand(kIdOk, kButtonClicked);
}

void Dialog::keyPressEvent(QKeyEvent* event) {
  // Enter on the numeric keypad carries KeypadModifier, which must not make it count as a modified
  // key.
  bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (event->key() == Qt::Key_Escape && plain) {
    DispatchCommand(kIdCancel, kButtonClicked);
  } else if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && plain) {
    PressDefaultButton();
  } else if (event->key() == Qt::Key_Space && event->modifiers() == Qt::AltModifier) {
    ShowSystemMenu(mapToGlobal(QPoint(0, 0)));
  } else {
    // Bypasses QDialog's handler, which would act on Escape and Enter itself and so go around
    // OnCommand.
    QWidget::keyPressEvent(event);
  }
}

void Dialog::closeEvent(QCloseEvent* event) {
  // The close box is a request to the dialog, which decides (WM_CLOSE).
  event->ignore();
  if (hasWindow_) OnClose();
}

void Dialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous events come from the window system, for example on minimising or restoring, and
  // are not reported.
  if (!event->spontaneous() && hasWindow_) OnShowWindow(true);
}

void Dialog::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (!event->spontaneous() && hasWindow_) OnShowWindow(false);
}

void Dialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // With a menu bar the client area is smaller than the dialog, and eventFilter reports its size
  // instead.
  if (hasWindow_ && clientArea_ == this) OnSize(width(), height());
}

void Dialog::timerEvent(QTimerEvent* event) {
  for (const auto& [id, timer] : timers_) {
    if (timer == event->timerId()) {
      OnTimer(id);
      // Leaves the loop at once, because OnTimer may set or kill timers and so change the map
      // being walked.
      return;
    }
  }
  QDialog::timerEvent(event);
}

// childAt gives the innermost widget, so the walk climbs to the control around it: a click in an
// Edit's inner editor reaches the Edit and is not background.
bool Dialog::IsBackgroundAt(QPoint point) const {
  for (QWidget* hit = childAt(point); hit != nullptr && hit != this; hit = hit->parentWidget()) {
    if (hit == clientArea_) return true;
    if (hit == menuBar_) return false;
    // Texts, icons and group boxes take no input: they count as background.
    if (dynamic_cast<DialogControl*>(hit) != nullptr) return dynamic_cast<Static*>(hit) != nullptr;
  }
  return true;
}

void Dialog::contextMenuEvent(QContextMenuEvent* event) {
  // A right click on a control (or the menu bar) that has no menu of its own
  // comes here too: the system menu is only for the dialog's background.
  if (event->reason() == QContextMenuEvent::Mouse && IsBackgroundAt(event->pos())) {
    ShowSystemMenu(event->globalPos());
  }
}
