/*
 * Shows a template's text, icon or frame through one inner widget, the face. ApplyTemplate builds
 * it and ReplaceFace swaps it in, after which the text functions use whichever of `label_` and
 * `groupBox_` is set. Before the first template both are null, so the text is empty and setting it
 * does nothing. Template text is read as UTF-8, window text is exchanged in Shift_JIS.
 */
#include "Static.h"

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "CheckedConversion.h"
#include "GroupBoxFace.h"
#include "IconLoader.h"
#include "QtText.h"

namespace {

Qt::Alignment LabelAlignment(std::uint32_t style) {
  Qt::Alignment horizontal = Qt::AlignLeft;
  if ((style & kStaticRight) != 0) horizontal = Qt::AlignRight;
  // Tested last, so centring wins when the right-align bit is set too.
  if ((style & kStaticCenter) != 0) horizontal = Qt::AlignHCenter;
  Qt::Alignment vertical = (style & kStaticCenterVertically) != 0 ? Qt::AlignVCenter : Qt::AlignTop;
  return horizontal | vertical;
}

}  // namespace

Static::Static() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  setFocusPolicy(Qt::NoFocus);
}

void Static::ReplaceFace(QWidget* face) {
  // Null on the first call, which delete ignores; later the old face also leaves the layout this
  // way.
  delete Face();
  // Both pointers are overwritten, so neither keeps the address of the deleted face.
  label_ = qobject_cast<QLabel*>(face);
  groupBox_ = qobject_cast<QGroupBox*>(face);
  layout()->addWidget(face);
}

QWidget* Static::Face() const {
  if (label_ != nullptr) return label_;
  return groupBox_;
}

void Static::ApplyTemplate(const ControlTemplate& control, const DialogUnits&) {
  if (control.kind == ControlKind::GroupBox) {
    ReplaceFace(new GroupBoxFace(QString::fromUtf8(control.text)));
    return;
  }
  auto* label = new QLabel;
  if (control.kind == ControlKind::Icon) {
    // An icon's text is its resource number; text that yields no number gives 0.
    unsigned iconId = static_cast<unsigned>(ParseInt32(control.text).value_or(0));
    label->setPixmap(LoadIconResource(iconId).pixmap(kIconSize, kIconSize));
  } else {
    label->setText(QString::fromUtf8(control.text));
    // Left to detect the format, Qt could take text containing tags for markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(LabelAlignment(control.style));
    // A vertically centred label keeps to one line as on the platform; centred
    // texts such as the wait message wrap.
    label->setWordWrap((control.style & kStaticCenterVertically) == 0 ||
                       (control.style & kStaticCenter) != 0);
  }
  ReplaceFace(label);
}

std::string Static::GetWindowText() const {
  if (groupBox_ != nullptr) return ToSjis(groupBox_->title());
  if (label_ != nullptr) return ToSjis(label_->text());
  return {};
}

void Static::SetWindowText(const std::string& sjisText) {
  if (groupBox_ != nullptr) groupBox_->setTitle(ToQString(sjisText));
  if (label_ != nullptr) label_->setText(ToQString(sjisText));
}
