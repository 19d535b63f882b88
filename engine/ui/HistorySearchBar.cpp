/*
 * Runs a search from the keyboard without knowing what is searched: the words go to the callback
 * as Shift_JIS, and its answer goes into the label. The bar filters the field's events, so Enter
 * and Escape are handled before the field sees them. It starts hidden, and Open and Close switch
 * it while the field keeps its text.
 */
#include "HistorySearchBar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include "QtText.h"
#include "SjisLiteral.h"

HistorySearchBar::HistorySearchBar(QWidget* parent,
                                   std::function<std::string(const std::string&)> find)
    : QFrame(parent),
      find_(std::move(find)),
      field_(new QLineEdit(this)),
      result_(new QLabel(this)) {
  setObjectName("historySearch");
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 2, 2, 2);
  layout->addWidget(new QLabel(ToQString("検索:"_sjis), this));
  field_->setPlaceholderText(ToQString("履歴の言葉"_sjis));
  layout->addWidget(field_);
  layout->addWidget(result_);
  auto* close = new QToolButton(this);
  close->setText(ToQString("×"_sjis));
  close->setToolTip(ToQString("閉じる"_sjis));
  close->setAutoRaise(true);
  layout->addWidget(close);
  connect(close, &QToolButton::clicked, this, [this] { Close(); });
  // An answer belongs to the words it was found for, so the first edit by the user removes it.
  connect(field_, &QLineEdit::textEdited, result_, &QLabel::clear);
  field_->installEventFilter(this);
  // Hidden explicitly, or the bar would appear together with its parent.
  hide();
}

void HistorySearchBar::Open() {
  show();
  raise();
  field_->setFocus();
  field_->selectAll();
}

void HistorySearchBar::Close() {
  hide();
  result_->clear();
  // Otherwise the keyboard focus would not be sure to return to the window under the bar.
  if (parentWidget() != nullptr) parentWidget()->setFocus();
}

bool HistorySearchBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched != field_ || event->type() != QEvent::KeyPress) {
    return QFrame::eventFilter(watched, event);
  }
  // Taken here: the window would take Enter as its default button and Escape
  // as a question whether to quit.
  const int key = static_cast<QKeyEvent*>(event)->key();
  // Returning true ends the event here; other keys go on to the field, which needs them for
  // typing.
  if (key == Qt::Key_Escape) {
    Close();
    return true;
  }
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    const std::string words = ToSjis(field_->text());
    // Empty words never reach the callback; they only clear the label. Enter pressed again calls
    // it with the same words, and where to go on from is the callback's matter.
    result_->setText(words.empty() ? QString() : ToQString(find_(words)));
    return true;
  }
  return QFrame::eventFilter(watched, event);
}
