#include "MenuTemplate.h"

namespace {

constexpr MenuItemTemplate kFileItems[] = {
    {230, "送信ファイル選択(&S)"},
    {231, "終了(&X)"},
};

constexpr MenuItemTemplate kMailItems[] = {
    {233, "初期設定(&F)"},
    {232, "宛先登録(&R)"},
    {234, "接続設定(&C)"},
};

constexpr PopupMenuTemplate kPopups129[] = {
    {"ファイル(&F)", kFileItems},
    {"メール(&M)", kMailItems},
};

constexpr MenuTemplate kMenu129{129, kPopups129};

}  // namespace

const MenuTemplate* FindMenuTemplate(unsigned id) {
  return id == kMenu129.id ? &kMenu129 : nullptr;
}
