/*
 * Handles what the editor reports back through OnReflectedCommand: gaining the focus sets the
 * input method, a change is passed to the parent window and may move the focus on, and losing the
 * focus cuts a text that is too long. All lengths are compared in Shift_JIS bytes, so a
 * double-byte character counts as two. SetControlText and OnChange share autoAdvance, which keeps
 * texts set by the program from moving the focus.
 */
#include "EditPlus.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <array>
#include <cstring>

#include "InputMethod.h"
#include "JapaneseText.h"
#include "LibraryMessages.h"
#include "QtText.h"

namespace {

constexpr std::size_t kReadingBufferSize = 1024;

// Conversion mode of each input-method mode from 2 on; none: unchanged.
constexpr unsigned kConversionModes[] = {0x49, 0x0B, 0x08, 0x03, 0x100};

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::size_t CharacterBoundary(const std::string& sjis, std::size_t limit) {
  // With a limit of 3 and two double-byte characters, the first step moves the end to 2; the
  // second would reach 4 and stops the loop, so the result is 2.
  std::size_t end = 0;
  while (end < sjis.size()) {
    std::size_t next = end + (IsSjisLead(static_cast<unsigned char>(sjis[end])) ? 2 : 1);
    if (next > limit) break;
    end = next;
  }
  return end;
}

}  // namespace

void EditPlus::PreSubclassWindow() {
  AttachAnchor(this);
  Edit::PreSubclassWindow();
}

std::string EditPlus::GetControlText() { return GetWindowText(); }

void EditPlus::SetControlText(const std::string& text) {
  // OnChange reads this flag, so a change reported while SetWindowText runs queues no Tab even
  // when the text reaches the limit.
  autoAdvance = false;
  SetWindowText(text);
  autoAdvance = true;
}

bool EditPlus::OnReflectedCommand(int code) {
  switch (code) {
    case kEditSetFocus:
      ApplyImeMode();
      return true;
    case kEditChange:
      OnChange();
      return true;
    case kEditKillFocus:
      OnKillFocus();
      return true;
    default:
      return Edit::OnReflectedCommand(code);
  }
}

void EditPlus::ApplyImeMode() {
  QWidget* editor = Editor();
  if (imeMode == 0 || editor == nullptr) return;
  if (imeMode == 1) {
    CloseInputMethod(editor);
    return;
  }
  OpenInputMethod(editor);
  // Modes 2 to 6 become indexes 0 to 4: mode 3 gives index 1 and the value 0x0B. From 7 on the
  // index lies past the table, so the input method is opened and its stored mode stays as it was.
  std::size_t index = imeMode - 2u;
  if (index < std::size(kConversionModes)) {
    // Reading the status first keeps its sentence value, as only the conversion is replaced.
    ConversionStatus status = GetConversionStatus(editor);
    status.conversion = kConversionModes[index];
    SetConversionStatus(editor, status);
  }
}

void EditPlus::OnChange() {
  // Sent before any check, so the parent also hears of changes that are shorter than the limit or
  // made by the program.
  SendWindowMessage(ParentWindow(this), kMessageEditChanged,
                    static_cast<std::uintptr_t>(GetDlgCtrlID()), ToLparam(this));
  if (!autoAdvance) return;
  int limit = GetLimitText();
  if (limit == 0 || GetControlText().size() < static_cast<std::size_t>(limit)) return;
  // A Tab through the input queue moves the focus on once this change is done.
  if (QWidget* editor = Editor()) {
    // Qt takes ownership of a posted event and deletes it after delivery, so both must come from
    // the heap.
    QCoreApplication::postEvent(editor,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier));
    QCoreApplication::postEvent(editor,
                                new QKeyEvent(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier));
  }
}

void EditPlus::OnKillFocus() {
  std::string text = GetControlText();
  // A text set by the program may exceed the limit and is cut only here. With a limit of 5, three
  // double-byte characters (6 bytes) are cut to 4 bytes.
  auto limit = static_cast<std::size_t>(GetLimitText());
  // Cut on a character boundary, so no half of a double-byte character remains.
  if (limit < text.size()) SetControlText(text.substr(0, CharacterBoundary(text, limit)));
}

void EditPlus::OnInputMethodCommit(const QString& text) {
  std::array<char, kReadingBufferSize> reading{};
  std::string sjis = ToSjis(text);
  // At most 1023 bytes are copied into the zeroed buffer, so a terminating zero always remains.
  // The buffer is local: a receiver that needs the text after this call must copy it.
  std::memcpy(reading.data(), sjis.data(), std::min(sjis.size(), reading.size() - 1));
  SendWindowMessage(ParentWindow(this), kMessageEditComposed,
                    reinterpret_cast<std::uintptr_t>(reading.data()), ToLparam(this));
}
