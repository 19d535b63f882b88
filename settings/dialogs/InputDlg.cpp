#include "InputDlg.h"

#include "DataExchange.h"
#include "DialogControl.h"

namespace {

constexpr unsigned kTemplate = 131;
constexpr int kNameEdit = 1011;
constexpr int kAddressEdit = 1012;

}  // namespace

InputDlg::InputDlg(QWidget* parent) : DialogPlus(kTemplate, parent) {}

bool InputDlg::OnInitDialog() {
  DialogPlus::OnInitDialog();
  if (!caption.empty()) SetWindowText(this, caption);
  // What the user types first is the name; the template puts OK first.
  if (QWidget* nameEdit = GetDlgItem(kNameEdit)) nameEdit->setFocus(Qt::TabFocusReason);
  return false;
}

void InputDlg::DoDataExchange(DataExchange& dx) {
  DialogPlus::DoDataExchange(dx);
  DdxText(dx, kNameEdit, name);
  DdxText(dx, kAddressEdit, address);
}
