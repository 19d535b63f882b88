#pragma once

#include <QString>

class ListCtrl;

// Qt hides a tooltip only after a delay; this one is gone at once.
void HideTooltipNow();

// What a tooltip request over the cell shows; empty when none comes up.
QString TooltipOver(ListCtrl& list, int row, int column);
