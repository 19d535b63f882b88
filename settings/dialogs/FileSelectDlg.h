#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ButtonPlus.h"
#include "DialogPlus.h"
#include "ListCtrlPlus.h"
#include "Text.h"

// Lists the files the peer offers (name, size and, when the peer sent them,
// modification times) and returns the one picked.
class FileSelectDlg : public DialogPlus {
 public:
  explicit FileSelectDlg(QWidget* parent = nullptr);

  // Shows `list` (name, size, name, size, ...) with `dates` (seconds since the
  // epoch, one per entry, or none) and runs the dialog: 1 after OK with
  // `fileName` set, 2 after Cancel.
  int ShowFileList(const StringArray& list, const std::vector<std::int64_t>& dates = {});

  std::string GetWndInfoKey() override;

  // Set before the run, the row of that name is selected when the list opens.
  std::string fileName;
  StringArray fileList;
  std::vector<std::int64_t> fileDates;
  // Replaces the template's caption when not empty.
  std::string caption;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(DataExchange& dx) override;
  // Ends the run only when a row is selected.
  void OnOK() override;
  bool OnNotify(int id, int code, std::intptr_t* result) override;
  void OnSize(int cx, int cy) override;
  void OnDestroy() override;

 private:
  void SelectFileChosenBefore();

  ListCtrlPlus list_;
  ButtonPlus okButton_;
  ButtonPlus cancelButton_;
};
