#pragma once

#include <QDialog>
#include <QMenuBar>
#include <QPointer>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DialogTemplate.h"
#include "DialogUnits.h"
#include "MessageBoxService.h"

class DataExchange;
class DialogControl;
class QMenu;

// The library's dialog: built from a dialog template each time it runs, run
// modally, with commands, notifications, library messages and timers
// dispatched to virtual handlers by id.
//
// Typical derived dialog: members for its controls, DoDataExchange attaching
// them with DdxControl and exchanging texts with DdxText, handlers overridden
// where it needs them, each calling the base version for what it leaves.
class Dialog : public QDialog {
 public:
  Dialog(unsigned templateId, QWidget* parent);
  ~Dialog() override;

  // Creates the window from the template, runs it until it ends and destroys
  // the window again: 1 after OK, 2 after Cancel, -1 when the template is
  // unknown or the window was destroyed without an end code.
  int DoModal();
  void EndDialog(int result);
  // WM_DESTROY processing and the end of the window; ends a modal run.
  void DestroyWindow();
  bool HasWindow() const { return hasWindow_; }
  unsigned TemplateId() const { return templateId_; }

  // Moves texts from (saveAndValidate) or into the controls.
  bool UpdateData(bool saveAndValidate = true);

  QWidget* GetDlgItem(int id) const;
  std::string GetDlgItemText(int id) const;
  void SetDlgItemText(int id, const std::string& sjisText);
  // The widget the controls sit on: the dialog itself, or the area under its menu bar.
  QWidget* ClientArea() const;
  QMenuBar* GetMenu() const { return menuBar_; }
  // Items added here are offered by Alt+Space and by a right click on the
  // dialog's background (not on a control that takes input); choosing one
  // calls OnSysCommand with its id.
  QMenu* GetSystemMenu();
  const DialogUnits& Units() const { return units_; }

  // A timer of this window; setting an id again restarts it.
  void SetTimer(unsigned id, int milliseconds);
  void KillTimer(unsigned id);

  // Entry points for the controls, menus and keys.
  void DispatchCommand(int id, int code);
  bool DispatchNotify(int id, int code, std::intptr_t* result);

  // Attaches a control object to the dialog item `id` (used by DdxControl).
  bool AttachControl(int id, DialogControl& control);

 protected:
  // Runs the data exchange; true lets the library give the focus to the first
  // tab stop.
  virtual bool OnInitDialog();
  virtual void DoDataExchange(DataExchange& dx);
  virtual void OnOK();
  virtual void OnCancel();
  virtual void OnClose();
  // Commands by id (buttons, menu items, edits); true when handled.
  virtual bool OnCommand(int id, int code);
  virtual bool OnNotify(int id, int code, std::intptr_t* result);
  // Library messages; the result goes back to the sender.
  virtual std::intptr_t OnMessage(unsigned message, std::uintptr_t wparam, std::intptr_t lparam);
  // New client width and height.
  virtual void OnSize(int cx, int cy);
  virtual void OnShowWindow(bool show);
  virtual void OnDestroy();
  virtual void OnTimer(unsigned id);
  virtual void OnSysCommand(unsigned id);

  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  // Tab and Shift+Tab follow the template's order of tab stops.
  bool focusNextPrevChild(bool next) override;

 private:
  struct Item {
    const ControlTemplate* control;
    QPointer<QWidget> widget;
    bool attached;  // a control object of the caller, not made by the dialog
  };

  bool CreateFromTemplate();
  void CreateMenuBar(unsigned menuId);
  void CreateControls(const DialogTemplate& dialogTemplate);
  void ReleaseWindow();
  void PressDefaultButton();
  void ShowSystemMenu(QPoint globalPos);
  bool IsBackgroundAt(QPoint point) const;
  Item* FindItem(int id);

  unsigned templateId_;
  bool hasWindow_ = false;
  bool ended_ = false;
  bool modalRunning_ = false;
  DialogUnits units_{0, 0};
  std::vector<Item> items_;
  QPointer<QWidget> clientArea_;
  QPointer<QMenuBar> menuBar_;
  QMenu* systemMenu_ = nullptr;
  std::map<unsigned, int> timers_;  // our id -> Qt timer id
};
