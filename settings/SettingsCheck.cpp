#include "SettingsCheck.h"

#include <charconv>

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

std::optional<std::uint16_t> ParsePort(const std::string& text) {
  unsigned port = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, port);
  if (error != std::errc() || stop != end || port == 0 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

int CheckAddress(const std::string& name, const std::string& address) {
  if (name.empty() || address.empty()) return 0;
  if (IsUsableAddress(address)) return 1;
  return Refuse("入力されたメールアドレスが正しくありません");
}

bool IsUsableAddress(const std::string& address) { return HasMarkAfterStart(address, "@"); }
