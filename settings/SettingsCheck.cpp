#include "SettingsCheck.h"

#include "CodePage.h"
#include "TextUtil.h"
#include "UIMessageBox.h"

namespace {

// True when `text` holds `mark` and its first one is not the first byte; the
// search steps over double-byte characters.
bool HasMarkAfterStart(const std::string& text, const char* mark) {
  const std::size_t position = FindSjis(text, mark);
  return position != std::string::npos && position != 0;
}

int Refuse(const char* utf8Message) {
  UIWarningBox("%s", Utf8ToSjis(utf8Message).c_str());
  return 0;
}

}  // namespace

int CheckInput(const MailSettings& settings) {
  if (settings.smtp.empty() || settings.pop.empty() || settings.email.empty() ||
      settings.user.empty() || settings.pass.empty()) {
    return Refuse("初期設定を行ってください。");
  }
  if (!HasMarkAfterStart(settings.smtp, ".")) return Refuse("SMTPサーバー名称が正しくありません。");
  if (!HasMarkAfterStart(settings.pop, ".")) return Refuse("POPサーバー名称が正しくありません。");
  if (!IsUsableAddress(settings.email)) {
    return Refuse("受信メールアドレスが正しくありません。");
  }
  return 1;
}

int CheckAddress(const std::string& name, const std::string& address) {
  if (name.empty() || address.empty()) return 0;
  if (IsUsableAddress(address)) return 1;
  return Refuse("入力されたメールアドレスが正しくありません");
}

bool IsUsableAddress(const std::string& address) { return HasMarkAfterStart(address, "@"); }
