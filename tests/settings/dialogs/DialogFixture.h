#pragma once

#include <QPoint>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <string>

#include "Dialog.h"
#include "SettingsFixture.h"

class ListCtrlPlus;

// Settings tests that run dialogs; the application profile lives in the
// temporary configuration folder, emptied before each test.
class DialogTest : public SettingsTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs `run` (the dialog's DoModal when empty); `body` runs from the modal
  // loop once the dialog is shown and must end the run.
  static int RunModal(Dialog& dialog, const std::function<void()>& body,
                      const std::function<int()>& run = {});

  // The profile as another process reads it.
  static QString Stored(const QString& key);
  static QStringList StoredKeys();

 private:
  static QString ProfilePath();
};

ListCtrlPlus& ListOf(Dialog& dialog, int id = 1010);
QPushButton& ButtonOf(Dialog& dialog, int id);

// The centre of the cell in the list's viewport coordinates.
QPoint CellPoint(ListCtrlPlus& list, int row, int column);
// Moves the mouse cursor onto the cell and clicks it, as a user would.
void ClickCell(ListCtrlPlus& list, int row, int column);
void DoubleClickCell(ListCtrlPlus& list, int row, int column);

// The rows of a two-column list, each as "column 0|column 1" in UTF-8.
std::vector<std::string> Rows(ListCtrlPlus& list);

// Program text of a UTF-8 literal.
std::string Sjis(const char* utf8);

// Runs `action` once `condition` holds, from whichever event loop is running
// then; never blocks, so it also waits across nested modal runs.
void RunWhen(QObject& context, std::function<bool()> condition, std::function<void()> action);
