/*
 * Gives up the header without destroying it; afterwards the column count is 0.
 */
#include "HeaderCtrl.h"

#include <QHeaderView>

QHeaderView* HeaderCtrl::Detach() {
  QHeaderView* header = header_;
  header_ = nullptr;
  return header;
}

int HeaderCtrl::GetItemCount() const { return header_ != nullptr ? header_->count() : 0; }
