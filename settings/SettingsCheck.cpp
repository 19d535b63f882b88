/*
 * Judges whether typed mail settings and peer addresses can be used, and finds the passwords that
 * would travel unencrypted. InputProblem and the parsers only return a verdict, while CheckInput
 * and CheckAddress pass a refusal with a message to the warning box. For the clear-text warning,
 * SmtpLoginPassword picks what SMTP logs in with, PasswordsInClear checks it and the receiving
 * password against the security settings, and PasswordsInClearWarning words the result.
 */
#include "SettingsCheck.h"

#include "DecimalText.h"
#include "SjisLiteral.h"
#include "TextUtil.h"
#include "UIMessageBox.h"

namespace {

// The password goes to the server without encryption, since its security is
// "none"; `sharedWithSmtp` for the POP3 password that SMTP logs in with as well.
std::string PasswordInClearText(std::string_view protocol, const std::string& server,
                                bool sharedWithSmtp) {
  const std::string whose = sharedWithSmtp ? "SMTPと共通のパスワードが"_sjis
                                           : std::string(protocol) + "のパスワードは"_sjis;
  return "暗号化が「なし」なので、"_sjis + whose + "暗号化されずに"_sjis + std::string(protocol) +
         "サーバー "_sjis + server + " に送られます。"_sjis;
}

// True when `text` holds `mark` and its first one is not the first byte; the
// search steps over double-byte characters.
bool HasMarkAfterStart(const std::string& text, const char* mark) {
  // Just the first mark counts: "mail.example" gives position 4 and passes, ".mail.example" gives
  // 0 and fails although another dot follows.
  const std::size_t position = FindSjis(text, mark);
  return position != std::string::npos && position != 0;
}

// The decimal text's value when it is all digits and from `least` to `most`.
std::optional<unsigned> ParseNumberWithin(const std::string& text, unsigned least, unsigned most) {
  const std::optional<unsigned> value = ParseDecimal<unsigned>(text);
  if (!value || *value < least || *value > most) return std::nullopt;
  return value;
}

int Refuse(const std::string& message) {
  UIWarningBox("%s", message.c_str());
  return 0;
}

}  // namespace

const std::string* InputProblem(const MailSettings& settings) {
  // The receiving server's name is kept in `pop` for IMAP as well, so it is required in both
  // receive modes.
  if (settings.smtp.empty() || settings.pop.empty() || settings.email.empty() ||
      settings.user.empty() || settings.pass.empty()) {
    // The caller uses the pointer after the return, so a message has to be a string that outlives
    // this call.
    return &"初期設定を行ってください。"_sjis;
  }
  if (!HasMarkAfterStart(settings.smtp, ".")) return &"SMTPサーバー名称が正しくありません。"_sjis;
  if (!HasMarkAfterStart(settings.pop, ".")) return &"POPサーバー名称が正しくありません。"_sjis;
  if (!IsUsableAddress(settings.email)) return &"受信メールアドレスが正しくありません。"_sjis;
  return nullptr;
}

int CheckInput(const MailSettings& settings) {
  const std::string* problem = InputProblem(settings);
  return problem == nullptr ? 1 : Refuse(*problem);
}

std::optional<std::uint16_t> ParsePort(const std::string& text) {
  // The range is tested before narrowing: 70000 is refused here, where a bare cast to 16 bits
  // would turn it into 4464.
  std::optional<unsigned> port = ParseNumberWithin(text, 1, 65535);
  if (!port) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

std::optional<std::uint32_t> ParsePollSeconds(const std::string& text) {
  return ParseNumberWithin(text, kMinPollSeconds, kMaxPollSeconds);
}

int CheckAddress(const std::string& name, const std::string& address) {
  // An empty field is refused without a message, so a caller that wants one has to show it itself.
  if (name.empty() || address.empty()) return 0;
  if (IsUsableAddress(address)) return 1;
  return Refuse("入力されたメールアドレスが正しくありません"_sjis);
}

bool IsUsableAddress(const std::string& address) { return HasMarkAfterStart(address, "@"); }

std::string SmtpLoginPassword(const MailSettings& settings) {
  if (!settings.smtpPass.empty()) return settings.smtpPass;
  // Without encryption the receiving password is not lent to SMTP; the empty result then stands
  // for no login.
  return settings.smtpSecurity == MailSecurity::None ? std::string() : settings.pass;
}

std::vector<PasswordInClear> PasswordsInClear(const MailSettings& settings) {
  std::vector<PasswordInClear> clear;
  const bool byImap = settings.receive == MailReceive::Imap;
  const MailSecurity receiving = byImap ? settings.imapSecurity : settings.popSecurity;
  if (receiving == MailSecurity::None && !settings.pass.empty()) {
    // The shared flag compares texts, so it is also set when a separate SMTP password equals the
    // receiving one.
    clear.push_back({false, settings.pop, SmtpLoginPassword(settings) == settings.pass, byImap});
  }
  if (settings.smtpSecurity == MailSecurity::None && !SmtpLoginPassword(settings).empty()) {
    clear.push_back({true, settings.smtp, false});
  }
  return clear;
}

std::string PasswordsInClearWarning(const MailSettings& settings) {
  std::string warning;
  for (const PasswordInClear& clear : PasswordsInClear(settings)) {
    if (!warning.empty()) warning += '\n';
    warning += PasswordInClearText(clear.toSmtp   ? "SMTP"
                                   : clear.byImap ? "IMAP"
                                                  : "POP3",
                                   clear.server, clear.sharedWithSmtp);
  }
  return warning;
}
