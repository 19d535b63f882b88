/*
 * Holds the program's dialogs as constant tables: an array of controls for each dialog, and
 * kTemplates, which joins that array to a caption, client size, font, style and menu. The two
 * functions at the end hand out views into these tables, which last as long as the program, so
 * callers free nothing. Control ids repeat between dialogs, so an id has a meaning only together
 * with its dialog: 1010 is a group box in 102 but a list in 130. QC_VERSION must be a string
 * literal, because the version row joins it to another literal at compile time.
 */
#include <algorithm>
#include <array>

#include "DialogTemplate.h"

namespace {

// The full-width letters are part of the name, and "MS" in ASCII would be a different string.
// Every template but 32000 uses this font, at 11 points.
constexpr const char* kMincho = "ＭＳ 明朝";
// Used by the wait dialog 32000 alone, at 8 points.
constexpr const char* kShellDlg = "MS Shell Dlg";

// Shares popup, caption and system menu with kFixed and differs only in the border, which can be
// dragged. Dialogs 102 and 130 to 133 use it; 102 adds the flags that make it visible at once,
// give it a minimise box and put it in the task bar.
constexpr std::uint32_t kResizable =
    kWindowPopup | kWindowCaption | kWindowSystemMenu | kWindowSizingBorder;
// The modal frame replaces the sizing border, for dialogs 100, 134 and 32000, whose size stays as
// given.
constexpr std::uint32_t kFixed =
    kWindowPopup | kWindowCaption | kWindowSystemMenu | kWindowModalFrame;

// Push buttons of both kinds take this style so that the Tab key reaches them; group boxes and
// labels do not.
constexpr std::uint32_t kButton = kControlTabStop;
// The base for the edit controls. Rows add to it with "|": the two password fields 1014 and 1025
// add kEditPassword, and the message field 1001 adds the multi-line and want-return flags.
constexpr std::uint32_t kField = kControlBorder | kControlTabStop | kEditAutoHScroll;
// Right-aligned so that a caption ends next to the field or buttons on its right, and centred over
// its height. Texts that stand alone, such as 1035, use 0 or their own flags instead.
constexpr std::uint32_t kLabel = kStaticRight | kStaticCenterVertically;
// On its own this lets several rows be selected, as lists 1000 in dialog 102 and 1010 in dialog
// 133 do. Lists 1011 in dialog 102 and 1010 in dialog 130 add kListSingleSelection.
constexpr std::uint32_t kList = kListReport | kControlBorder | kControlTabStop;

using Kind = ControlKind;

// Version dialog.
constexpr ControlTemplate kControls100[] = {
    {kIdStatic, Kind::Icon, "128", 11, 17, 0, 0, 0},
    {kIdStatic, Kind::StaticText, "Quillcourier Version " QC_VERSION, 40, 10, 119, 8, 0},
    {kIdStatic, Kind::StaticText, "Copyright (C) 2026", 40, 25, 119, 8, 0},
    {1, Kind::DefaultPushButton, "OK", 178, 7, 50, 16, kButton},
};

// Main window; the transfer list shows the downloads queued, running and
// ended, and the serves of this copy. Kept low enough for a 768-pixel screen
// with its title bar and a panel.
constexpr ControlTemplate kControls102[] = {
    {1008, Kind::GroupBox, "ファイル送信", 5, 6, 290, 80, 0},
    {1003, Kind::PushButton, "相手先", 8, 19, 37, 23, kButton},
    {1004, Kind::Edit, "", 46, 19, 204, 23, kField},
    {1005, Kind::PushButton, "ファイル", 8, 47, 37, 23, kButton},
    {1006, Kind::Edit, "", 46, 47, 204, 23, kField},
    {1007, Kind::PushButton, "ﾀﾞｳﾝﾛｰﾄﾞ", 254, 33, 37, 23, kButton},
    {1010, Kind::GroupBox, "転送", 4, 89, 292, 62, 0},
    {1011, Kind::ListView, "", 13, 98, 216, 47, kList | kListSingleSelection},
    {1012, Kind::PushButton, "キャンセル", 233, 98, 56, 20, kButton},
    {1013, Kind::PushButton, "終了分を消去", 233, 122, 56, 20, kButton},
    {1009, Kind::GroupBox, "チャット", 4, 154, 292, 138, 0},
    {1000, Kind::ListView, "", 13, 163, 238, 94, kList},
    {1001, Kind::Edit, "", 12, 259, 238, 25, kField | kEditMultiLine | kEditWantReturn},
    {1002, Kind::PushButton, "送信", 252, 261, 37, 23, kButton},
    {2, Kind::PushButton, "閉じる", 121, 297, 58, 24, kButton},
};

// Address book.
constexpr ControlTemplate kControls130[] = {
    {1, Kind::DefaultPushButton, "OK", 145, 7, 50, 14, kButton},
    {2, Kind::PushButton, "キャンセル", 145, 24, 50, 14, kButton},
    {1010, Kind::ListView, "", 7, 7, 130, 122, kList | kListSingleSelection},
    {1050, Kind::PushButton, "鍵の確認", 145, 41, 50, 14, kButton},
    {1051, Kind::PushButton, "平文の許可", 145, 58, 50, 14, kButton},
    {1052, Kind::PushButton, "鍵の再送", 145, 75, 50, 14, kButton},
    {1053, Kind::PushButton, "編集", 145, 92, 50, 14, kButton},
    {1054, Kind::PushButton, "削除", 145, 109, 50, 14, kButton},
};

// Address entry.
constexpr ControlTemplate kControls131[] = {
    {1, Kind::DefaultPushButton, "OK", 68, 69, 50, 14, kButton},
    {1011, Kind::Edit, "", 64, 7, 115, 24, kField},
    {1012, Kind::Edit, "", 64, 36, 115, 24, kField},
    {kIdStatic, Kind::StaticText, "名前", 7, 7, 54, 23, kLabel},
    {kIdStatic, Kind::StaticText, "メールアドレス", 7, 37, 57, 23, kLabel},
};

// Initial settings.
constexpr ControlTemplate kControls132[] = {
    {kIdStatic, Kind::StaticText, "SMTPサーバー", 7, 7, 86, 23, kLabel},
    {1013, Kind::Edit, "", 103, 7, 140, 24, kField},
    {kIdStatic, Kind::StaticText, "POPサーバー", 7, 37, 86, 23, kLabel},
    {1015, Kind::Edit, "", 104, 36, 140, 24, kField},
    {kIdStatic, Kind::StaticText, "受信メールアドレス", 7, 68, 86, 23, kLabel},
    {1012, Kind::Edit, "", 104, 67, 140, 24, kField},
    {kIdStatic, Kind::StaticText, "メールユーザー名", 9, 98, 83, 23, kLabel},
    {1016, Kind::Edit, "", 104, 97, 140, 24, kField},
    {kIdStatic, Kind::StaticText, "メールパスワード", 8, 128, 84, 23, kLabel},
    {1014, Kind::Edit, "", 104, 127, 140, 24, kField | kEditPassword},
    {1, Kind::DefaultPushButton, "OK", 101, 158, 50, 14, kButton},
    {1017, Kind::PushButton, "接続設定...", 161, 158, 82, 14, kButton},
};

// Download selection; several rows may be selected.
constexpr ControlTemplate kControls133[] = {
    {1, Kind::DefaultPushButton, "OK", 181, 7, 50, 14, kButton},
    {2, Kind::PushButton, "キャンセル", 181, 24, 50, 14, kButton},
    {1010, Kind::ListView, "", 7, 7, 168, 115, kList},
};

// Connection details: ports, security, the SMTP login, the receiving protocol
// and the seconds between two looks at the mailbox, with the interval that
// holds and why; a security button presets its usual port. Kept low enough for
// a 768-pixel screen with its title bar and a panel.
constexpr ControlTemplate kControls134[] = {
    {1, Kind::DefaultPushButton, "OK", 95, 328, 50, 14, kButton},
    {2, Kind::PushButton, "キャンセル", 155, 328, 50, 14, kButton},
    {1019, Kind::GroupBox, "送信 (SMTP)", 5, 4, 290, 122, 0},
    {kIdStatic, Kind::StaticText, "暗号化", 9, 16, 60, 20, kLabel},
    {1020, Kind::PushButton, "なし", 74, 16, 56, 20, kButton},
    {1021, Kind::PushButton, "STARTTLS", 133, 16, 56, 20, kButton},
    {1022, Kind::PushButton, "SSL/TLS", 192, 16, 56, 20, kButton},
    {kIdStatic, Kind::StaticText, "ポート", 9, 42, 60, 23, kLabel},
    {1023, Kind::Edit, "", 74, 41, 56, 24, kField},
    {kIdStatic, Kind::StaticText, "ユーザー名", 9, 68, 60, 23, kLabel},
    {1024, Kind::Edit, "", 74, 67, 150, 24, kField},
    {kIdStatic, Kind::StaticText, "パスワード", 9, 94, 60, 23, kLabel},
    {1025, Kind::Edit, "", 74, 93, 150, 24, kField | kEditPassword},
    {1029, Kind::GroupBox, "受信", 5, 130, 290, 142, 0},
    {kIdStatic, Kind::StaticText, "受信方式", 9, 142, 60, 20, kLabel},
    {1054, Kind::PushButton, "POP3", 74, 142, 36, 20, kButton},
    {1055, Kind::PushButton, "IMAP", 113, 142, 36, 20, kButton},
    {kIdStatic, Kind::StaticText, "受信間隔(秒)", 152, 142, 54, 20, kLabel},
    {1034, Kind::Edit, "", 210, 140, 56, 24, kField},
    {kIdStatic, Kind::StaticText, "POP3の暗号化", 9, 166, 60, 20, kLabel},
    {1030, Kind::PushButton, "なし", 74, 166, 56, 20, kButton},
    {1031, Kind::PushButton, "STARTTLS", 133, 166, 56, 20, kButton},
    {1032, Kind::PushButton, "SSL/TLS", 192, 166, 56, 20, kButton},
    {kIdStatic, Kind::StaticText, "IMAPの暗号化", 9, 190, 60, 20, kLabel},
    {1050, Kind::PushButton, "なし", 74, 190, 56, 20, kButton},
    {1051, Kind::PushButton, "STARTTLS", 133, 190, 56, 20, kButton},
    {1052, Kind::PushButton, "SSL/TLS", 192, 190, 56, 20, kButton},
    {kIdStatic, Kind::StaticText, "POP3のポート", 9, 215, 60, 23, kLabel},
    {1033, Kind::Edit, "", 74, 214, 56, 24, kField},
    {kIdStatic, Kind::StaticText, "IMAPのポート", 136, 215, 70, 23, kLabel},
    {1053, Kind::Edit, "", 210, 214, 56, 24, kField},
    {1035, Kind::StaticText, "", 9, 241, 282, 28, 0},
    {kIdStatic, Kind::StaticText, "CAファイル", 5, 279, 64, 23, kLabel},
    {1040, Kind::Edit, "", 74, 278, 216, 24, kField},
    {kIdStatic, Kind::StaticText, "空欄のときはPOP3のユーザー名とパスワードを使います。", 9, 306,
     282, 18, 0},
};

// Wait dialog.
constexpr ControlTemplate kControls32000[] = {
    {32001, Kind::StaticText, "スタティック", 27, 22, 180, 43,
     kStaticCenter | kStaticCenterVertically},
    {2, Kind::PushButton, "キャンセル", 214, 65, 50, 14, kButton},
};

// Entries stand in ascending id order, which AllDialogTemplates promises to its callers, so a new
// dialog goes in at its place and not at the end. The array length and the length of each control
// span are deduced, so no count needs updating. The client size must enclose the controls: in 134
// the lowest ones, the two buttons, end at 328 + 14 = 342 within 348, and in 102 the close button
// ends at 297 + 24 = 321 within 325. Enlarging or moving a control may therefore mean changing the
// size here.
const std::array kTemplates = {
    DialogTemplate{100, "バージョン情報 Quillcourier", 235, 55, kMincho, 11, kFixed, 0,
                   kControls100},
    DialogTemplate{102, "Quillcourier", 306, 325, kMincho, 11,
                   kResizable | kWindowVisible | kWindowMinimizeBox | kWindowInTaskBar, 129,
                   kControls102},
    DialogTemplate{130, "宛先選択", 202, 135, kMincho, 11, kResizable, 0, kControls130},
    DialogTemplate{131, "アドレス入力", 186, 90, kMincho, 11, kResizable, 0, kControls131},
    DialogTemplate{132, "初期設定", 250, 178, kMincho, 11, kResizable, 0, kControls132},
    DialogTemplate{133, "ダウンロードファイル選択", 238, 129, kMincho, 11, kResizable, 0,
                   kControls133},
    DialogTemplate{134, "接続設定", 300, 348, kMincho, 11, kFixed, 0, kControls134},
    DialogTemplate{32000, "お待ちください", 271, 89, kShellDlg, 8, kFixed, 0, kControls32000},
};

}  // namespace

// Compares the entries one by one and stops at the first match, so a second entry with the same id
// would never be found. 131 gives the address entry; 129 gives nullptr, since it is the menu of
// 102 and not a dialog.
const DialogTemplate* FindDialogTemplate(unsigned id) {
  auto found = std::find_if(kTemplates.begin(), kTemplates.end(),
                            [id](const DialogTemplate& t) { return t.id == id; });
  return found == kTemplates.end() ? nullptr : &*found;
}

// The array converts to a span over the same entries, so nothing is copied and the order is that
// of the table.
std::span<const DialogTemplate> AllDialogTemplates() { return kTemplates; }
