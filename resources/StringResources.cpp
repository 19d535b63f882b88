/*
 * Looks texts up by id in a switch; the returned literals need no freeing.
 */
#include "StringResource.h"

const char* FindStringResource(unsigned id) {
  switch (id) {
    case 101:
      return "バージョン情報 Quillcourier(&A)...";
    case 103:
      return "Windows ソケットの初期化に失敗しました。";
    default:
      return nullptr;
  }
}
