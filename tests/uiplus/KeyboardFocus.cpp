/*
 * Reports the keyboard focus as control ids, so that tests of the tab order can compare plain
 * numbers instead of widget pointers.
 */
#include "KeyboardFocus.h"

#include <QApplication>
#include <QTest>

#include "DialogControl.h"

int FocusedControlId() {
  for (QWidget* widget = QApplication::focusWidget(); widget != nullptr;
       widget = widget->parentWidget()) {
    // An inner editor without an id gives 0, and the walk goes on to the control around it.
    if (int id = GetDlgCtrlID(widget)) return id;
  }
  return 0;
}

std::vector<int> TabVisits(int count) {
  std::vector<int> visits;
  for (int i = 0; i < count; ++i) {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) break;
    QTest::keyClick(focus, Qt::Key_Tab);
    visits.push_back(FocusedControlId());
  }
  return visits;
}
