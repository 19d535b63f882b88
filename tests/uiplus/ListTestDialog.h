#pragma once

#include <vector>

#include "DataExchange.h"
#include "ListCtrlPlus.h"
#include "TestDialog.h"

// A dialog of one of the list templates with its list attached, two
// 100-pixel columns inserted and the given rows appended on initialisation.
class ListTestDialog : public TestDialog {
 public:
  explicit ListTestDialog(unsigned templateId, std::vector<std::string> rows = {})
      : TestDialog(templateId), rows_(std::move(rows)) {
    exchange = [this](DataExchange& dx) { DdxControl(dx, 1010, list); };
  }
  ListCtrlPlus list;

 protected:
  bool OnInitDialog() override {
    TestDialog::OnInitDialog();
    list.InsertColumn(0, "name", 100);
    list.InsertColumn(1, "size", 100);
    for (const std::string& row : rows_) list.SetItemText(list.AppendItem(row), 1, "10");
    return true;
  }

 private:
  std::vector<std::string> rows_;
};

inline ListCtrlPlus& List(TestDialog& d) { return static_cast<ListTestDialog&>(d).list; }
