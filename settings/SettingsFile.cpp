#include "SettingsFile.h"

#include <cstdio>
#include <filesystem>

#include "CodePage.h"
#include "File.h"
#include "FileFinder.h"
#include "PasswordProtection.h"
#include "PathUtil.h"
#include "StartFolder.h"
#include "UIMessageBox.h"
#include "nodeleaf/Dom.h"

namespace {

// Ten lines, 167 bytes on disk.
constexpr char kDefaultContent[] =
    "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n"
    "<address>\r\n"
    "\t<my>\r\n"
    "\t\t<smtp></smtp>\r\n"
    "\t\t<pop></pop>\r\n"
    "\t\t<email></email>\r\n"
    "\t\t<user></user>\r\n"
    "\t\t<pass></pass>\r\n"
    "\t</my>\r\n"
    "</address>\r\n";

constexpr const char* kSmtpPath = "address/my/smtp";
constexpr const char* kPopPath = "address/my/pop";
constexpr const char* kEmailPath = "address/my/email";
constexpr const char* kUserPath = "address/my/user";
constexpr const char* kPassPath = "address/my/pass";
constexpr const char* kProtectedAttribute = "protected";

enum class Access { Read, Write };

// The library failed inside an operation; the program goes on. The text
// names the file and the status, never a value.
void ReportLibraryError(Access access, const std::string& path, const DomError& error) {
  const char* what = access == Access::Read
                         ? "設定ファイルを読み込めませんでした。"
                         : "設定ファイルに書き込めませんでした。ファイルは変更していません。";
  char status[48];
  std::snprintf(status, sizeof status, "(XML library error 0x%08X)",
                static_cast<unsigned>(error.Status()));
  UIWarningBox("%s\n%s\n%s", Utf8ToSjis(what).c_str(), path.c_str(), status);
}

}  // namespace

std::string GetSettingsPath() { return StartFolder() + kPathSeparator + "address.xml"; }

void EnsureSettingsFile() {
  const std::string path = GetSettingsPath();
  FileFinder finder;
  if (finder.Exists(path)) return;
  File file;
  if (!OpenFile(file, path, File::Mode::CreateWriteText)) return;
  if (file.Write(kDefaultContent, sizeof kDefaultContent - 1)) return;
  // A cut-off default would stay unreadable for good: the next start writes
  // it again instead.
  file.Close();
  std::error_code ignored;
  std::filesystem::remove(SjisToUtf8(path), ignored);
  UIWarningBox("Couldn't write file: %s", path.c_str());
}

MailSettings LoadSettings() {
  const std::string path = GetSettingsPath();
  try {
    Dom dom(path.c_str());
    MailSettings settings;
    settings.smtp = dom.GetText(kSmtpPath, 0);
    settings.pop = dom.GetText(kPopPath, 0);
    settings.email = dom.GetText(kEmailPath, 0);
    settings.user = dom.GetText(kUserPath, 0);
    const std::string pass = dom.GetText(kPassPath, 0);
    settings.pass =
        dom.GetAttribute(kPassPath, kProtectedAttribute, 0) == "1" ? UnprotectPassword(pass) : pass;
    return settings;
  } catch (const DomError& error) {
    ReportLibraryError(Access::Read, path, error);
    return MailSettings();
  }
}

void SaveSettings(const MailSettings& settings) {
  const std::string path = GetSettingsPath();
  try {
    Dom dom(path.c_str());
    dom.SetText(settings.smtp.c_str(), kSmtpPath, 0);
    dom.SetText(settings.pop.c_str(), kPopPath, 0);
    dom.SetText(settings.email.c_str(), kEmailPath, 0);
    dom.SetText(settings.user.c_str(), kUserPath, 0);
    if (std::optional<std::string> stored = ProtectPassword(settings.pass)) {
      dom.SetText(stored->c_str(), kPassPath, 0);
      dom.SetAttribute("1", kPassPath, kProtectedAttribute, 0);
    } else {
      // Without protection the password is not stored; the next start asks.
      dom.SetText("", kPassPath, 0);
    }
    dom.Save(path.c_str());
  } catch (const DomError& error) {
    ReportLibraryError(Access::Write, path, error);
  }
}

std::vector<AddressEntry> LoadAddressBook() {
  const std::string path = GetSettingsPath();
  try {
    Dom dom(path.c_str());
    const int count = dom.GetCount("address/person");
    std::vector<AddressEntry> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i) {
      AddressEntry entry;
      entry.name = dom.GetText("address/person/name", i);
      entry.email = dom.GetText("address/person/email", i);
      entries.push_back(std::move(entry));
    }
    return entries;
  } catch (const DomError& error) {
    ReportLibraryError(Access::Read, path, error);
    return {};
  }
}

void AddAddress(const std::string& name, const std::string& address) {
  const std::string path = GetSettingsPath();
  try {
    Dom dom(path.c_str());
    dom.AddNode("address", "person", 0);
    const int added = dom.GetCount("address/person") - 1;
    dom.AddNode("address/person", "name", added);
    dom.AddNode("address/person", "email", added);
    dom.SetText(name.c_str(), "address/person/name", added);
    dom.SetText(address.c_str(), "address/person/email", added);
    dom.Save(path.c_str());
  } catch (const DomError& error) {
    ReportLibraryError(Access::Write, path, error);
  }
}
