/*
 * Requests a cell's tooltip by sending the help event that a resting mouse would cause, so tests
 * need not wait for the hover delay.
 */
#include "ListTooltip.h"

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>

#include "ListCtrl.h"

void HideTooltipNow() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // Qt's tooltip label is a private class, so it can only be recognised by its class name.
    if (window->inherits("QTipLabel")) window->hide();
  }
}

QString TooltipOver(ListCtrl& list, int row, int column) {
  // A tooltip left over from another cell would otherwise be taken for this one's.
  HideTooltipNow();
  QPoint point = list.visualRect(list.model()->index(row, column)).center();
  QHelpEvent event(QEvent::ToolTip, point, list.viewport()->mapToGlobal(point));
  QApplication::sendEvent(list.viewport(), &event);
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}
