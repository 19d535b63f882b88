#include "MenuTemplate.h"

namespace {

constexpr MenuItemTemplate kFileItems[] = {
    {230, "送信ファイル選択(&S)"},
    {236, "ファイルを提供(&O)..."},
    {237, "提供中のファイル(&L)"},
    {238, "Downフォルダを開く(&D)"},
    {231, "終了(&X)"},
};

constexpr MenuItemTemplate kMailItems[] = {
    {233, "初期設定(&F)"},
    {232, "宛先登録(&R)"},
    {234, "接続設定(&C)"},
};

// The version dialog is also in the system menu, which the window manager may keep for itself.
constexpr MenuItemTemplate kHelpItems[] = {
    {235, "バージョン情報 Quillcourier(&A)..."},
};

constexpr PopupMenuTemplate kPopups129[] = {
    {"ファイル(&F)", kFileItems},
    {"メール(&M)", kMailItems},
    {"ヘルプ(&H)", kHelpItems},
};

constexpr MenuTemplate kMenu129{129, kPopups129};

}  // namespace

const MenuTemplate* FindMenuTemplate(unsigned id) {
  return id == kMenu129.id ? &kMenu129 : nullptr;
}
