#pragma once

class QHeaderView;

// The library's column header: a handle on a header window that another
// control owns. Attaching and detaching never creates or destroys the window.
class HeaderCtrl {
 public:
  HeaderCtrl() = default;
  HeaderCtrl(const HeaderCtrl&) = delete;
  HeaderCtrl& operator=(const HeaderCtrl&) = delete;
  virtual ~HeaderCtrl() = default;

  void Attach(QHeaderView* header) { header_ = header; }
  QHeaderView* Detach();
  QHeaderView* GetSafeHeader() const { return header_; }

  // Number of columns; 0 without a header window.
  int GetItemCount() const;

 private:
  QHeaderView* header_ = nullptr;
};
