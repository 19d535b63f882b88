#pragma once

#include <QFrame>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;

// A small search field over the event list: Enter looks for the next hit of
// its words, the label beside it says what was found, Escape closes it.
class HistorySearchBar : public QFrame {
 public:
  // `find` takes the words and gives the text to show, both in Shift_JIS.
  HistorySearchBar(QWidget* parent, std::function<std::string(const std::string&)> find);

  // Shows the field with its words selected, ready for new ones.
  void Open();
  QLineEdit* Field() const { return field_; }
  QLabel* Result() const { return result_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Close();

  std::function<std::string(const std::string&)> find_;
  QLineEdit* field_;
  QLabel* result_;
};
