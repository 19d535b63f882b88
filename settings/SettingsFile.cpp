/*
 * Keeps the mail settings and the address book in one XML file beside each other, under
 * "address/my" and "address/person". Loading, saving and editing go through AddressBook::At for
 * the same path, with a callback that works on the document while the book is held. Loading starts
 * from default settings and replaces what the file can supply; saving writes the values back in
 * one Change. Changing or removing an entry goes through EditEntry, which finds it by address
 * first. A DomError ends in a warning box and a default, empty or failed result, so callers do not
 * see the exception.
 */
#include "SettingsFile.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "AddressBook.h"
#include "CodePage.h"
#include "File.h"
#include "FileFinder.h"
#include "PasswordProtection.h"
#include "PathUtil.h"
#include "PeerKeyFile.h"
#include "SettingsCheck.h"
#include "SjisLiteral.h"
#include "StartFolder.h"
#include "TextUtil.h"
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

// These five elements are part of kDefaultContent, so SaveSettings sets their text without adding
// them first. The optional ones below go through SetMyText, which adds what is missing.
constexpr const char* kSmtpPath = "address/my/smtp";
constexpr const char* kPopPath = "address/my/pop";
constexpr const char* kEmailPath = "address/my/email";
constexpr const char* kUserPath = "address/my/user";
constexpr const char* kPassPath = "address/my/pass";
// The value "1" marks a password text that came from ProtectPassword. Reading and writing must
// agree on it, or the protected form would be taken for the password itself.
constexpr const char* kProtectedAttribute = "protected";

// The connection details, optional, each a child of "address/my".
constexpr const char* kMyPath = "address/my";
// Bare names, because AddNode takes the parent path and the child name apart; MyPath joins them
// for the rest, so "smtpport" becomes "address/my/smtpport".
constexpr const char* kSmtpPortName = "smtpport";
constexpr const char* kSmtpSecurityName = "smtpsecurity";
constexpr const char* kSmtpUserName = "smtpuser";
constexpr const char* kSmtpPassName = "smtppass";
constexpr const char* kPopPortName = "popport";
constexpr const char* kPopSecurityName = "popsecurity";
constexpr const char* kReceiveName = "receive";
constexpr const char* kImapPortName = "imapport";
constexpr const char* kImapSecurityName = "imapsecurity";
constexpr const char* kCaFileName = "cafile";
constexpr const char* kPollSecondsName = "pollseconds";
// "on" or "off"; missing or anything else is on.
constexpr const char* kExtensionsName = "extensions";

std::string MyPath(const char* name) { return std::string(kMyPath) + "/" + name; }

// The text of the element under "address/my"; empty when it is missing.
std::string GetMyText(const Dom& dom, const char* name) {
  return dom.GetText(MyPath(name).c_str(), 0);
}

// Sets the element's text, adding the element when the file has none.
void SetMyText(Dom& dom, const char* name, const std::string& value) {
  const std::string path = MyPath(name);
  if (dom.GetCount(path.c_str()) == 0) dom.AddNode(kMyPath, name, 0);
  dom.SetText(value.c_str(), path.c_str(), 0);
}

// The same for an element a file may lack: a missing one is added only when
// the value differs from what its absence means, so that saving unchanged
// settings leaves an older file as it was.
void SetOptionalMyText(Dom& dom, const char* name, const std::string& value,
                       const std::string& absentMeaning) {
  // Both conditions are needed. When the element exists, even the default has to be written, or a
  // port once set to 1143 would stay in the file after the user went back to the default.
  if (value == absentMeaning && dom.GetCount(MyPath(name).c_str()) == 0) return;
  SetMyText(dom, name, value);
}

std::uint16_t PortOf(const std::string& text, std::uint16_t fallback) {
  // Text that ParsePort refuses, such as an empty one, "0" or "70000", leaves the fallback in
  // force. LoadSettings passes the field's own default for it.
  return ParsePort(text).value_or(fallback);
}

std::uint32_t PollSecondsOf(const std::string& text, std::uint32_t fallback) {
  return ParsePollSeconds(text).value_or(fallback);
}

std::string ReceiveName(MailReceive receive) {
  // LoadSettings compares with the same "imap" text, so a change here has to be made there too.
  return receive == MailReceive::Imap ? "imap" : "pop3";
}

MailSecurity SecurityOf(const std::string& text) {
  // A missing element reads as empty text and so means no encryption. This case has to come before
  // the parse, whose fallback is TLS.
  if (text.empty()) return MailSecurity::None;
  // A value that cannot be read never weakens the connection.
  return ParseMailSecurity(text).value_or(MailSecurity::Tls);
}

std::string LoadPassword(const Dom& dom, const std::string& path) {
  const std::string stored = dom.GetText(path.c_str(), 0);
  // Without the attribute the text is used as it stands, so a password typed into the file by hand
  // still loads.
  return dom.GetAttribute(path.c_str(), kProtectedAttribute, 0) == "1" ? UnprotectPassword(stored)
                                                                       : stored;
}

// Passwords are stored only in protected form; without protection, not at
// all, and the next start asks again.
void StorePassword(Dom& dom, const std::string& path, const std::string& password) {
  if (std::optional<std::string> stored = ProtectPassword(password)) {
    dom.SetText(stored->c_str(), path.c_str(), 0);
    dom.SetAttribute("1", path.c_str(), kProtectedAttribute, 0);
  } else {
    dom.SetText("", path.c_str(), 0);
  }
}

enum class Access { Read, Write };

// The library failed inside an operation; the program goes on. The text
// names the file and the status, never a value.
void ReportLibraryError(Access access, const std::string& path, const DomError& error) {
  const std::string& what =
      access == Access::Read
          ? "設定ファイルを読み込めませんでした。"_sjis
          : "設定ファイルに書き込めませんでした。ファイルは変更していません。"_sjis;
  // The text takes 30 characters with its eight hex digits, and the terminating zero makes 31, so
  // it fits.
  char status[48];
  std::snprintf(status, sizeof status, "(XML library error 0x%08X)",
                static_cast<unsigned>(error.Status()));
  UIWarningBox("%s\n%s\n%s", what.c_str(), path.c_str(), status);
}

}  // namespace

// The path is in Shift_JIS; it has to pass through SjisToUtf8 before it reaches a system or
// standard library call, as in EnsureSettingsFile.
std::string GetSettingsPath() { return StartFolder() + kPathSeparator + "address.xml"; }

void EnsureSettingsFile() {
  const std::string path = GetSettingsPath();
  // Under the lock, so that a first start never truncates what another
  // process has just written.
  AddressBook::At(path).Exclusive([&] {
    FileFinder finder;
    // An existing file is left alone whatever it holds; just a missing one gets the default
    // content.
    if (finder.Exists(path)) return;
    File file;
    if (!OpenFile(file, path, File::Mode::CreateWriteText)) return;
    // Access is limited to the owner before the first byte is written, since the file will hold
    // account details.
    chmod(SjisToUtf8(path).c_str(), 0600);
    // One byte less than the array, to keep the string's terminating zero out of the file.
    if (file.Write(kDefaultContent, sizeof kDefaultContent - 1)) return;
    // A cut-off default would stay unreadable for good: the next start writes
    // it again instead.
    file.Close();
    // The overload with an error code does not throw when the removal fails, so the warning below
    // is still shown.
    std::error_code ignored;
    std::filesystem::remove(SjisToUtf8(path), ignored);
    UIWarningBox("Couldn't write file: %s", path.c_str());
  });
}

MailSettings LoadSettings() {
  const std::string path = GetSettingsPath();
  try {
    // The default values matter here: the port and poll period lines pass the field's present
    // value as the fallback. The object is local to the try block, so a failure halfway returns
    // fresh defaults and not a half-filled mix.
    MailSettings settings;
    AddressBook::At(path).Read([&](const Dom& dom) {
      settings.smtp = dom.GetText(kSmtpPath, 0);
      settings.pop = dom.GetText(kPopPath, 0);
      settings.email = dom.GetText(kEmailPath, 0);
      settings.user = dom.GetText(kUserPath, 0);
      settings.pass = LoadPassword(dom, kPassPath);
      settings.smtpPort = PortOf(GetMyText(dom, kSmtpPortName), settings.smtpPort);
      settings.smtpSecurity = SecurityOf(GetMyText(dom, kSmtpSecurityName));
      settings.smtpUser = GetMyText(dom, kSmtpUserName);
      // A missing element gives an empty password here, which SmtpLoginPassword takes as "no
      // password of its own".
      settings.smtpPass = LoadPassword(dom, MyPath(kSmtpPassName));
      settings.popPort = PortOf(GetMyText(dom, kPopPortName), settings.popPort);
      settings.popSecurity = SecurityOf(GetMyText(dom, kPopSecurityName));
      // Without the element, or with one this copy cannot read: POP3, as always.
      settings.receive =
          GetMyText(dom, kReceiveName) == "imap" ? MailReceive::Imap : MailReceive::Pop3;
      settings.imapPort = PortOf(GetMyText(dom, kImapPortName), settings.imapPort);
      settings.imapSecurity = SecurityOf(GetMyText(dom, kImapSecurityName));
      settings.caFile = GetMyText(dom, kCaFileName);
      settings.pollSeconds = PollSecondsOf(GetMyText(dom, kPollSecondsName), settings.pollSeconds);
      settings.extensions = GetMyText(dom, kExtensionsName) != "off";
    });
    return settings;
  } catch (const DomError& error) {
    ReportLibraryError(Access::Read, path, error);
    return MailSettings();
  }
}

void SaveSettings(const MailSettings& settings) {
  const std::string path = GetSettingsPath();
  try {
    // The fields are set in one Change, so a DomError on the way ends the whole save and is
    // reported once below.
    AddressBook::At(path).Change([&](Dom& dom) {
      dom.SetText(settings.smtp.c_str(), kSmtpPath, 0);
      dom.SetText(settings.pop.c_str(), kPopPath, 0);
      dom.SetText(settings.email.c_str(), kEmailPath, 0);
      dom.SetText(settings.user.c_str(), kUserPath, 0);
      StorePassword(dom, kPassPath, settings.pass);
      SetMyText(dom, kSmtpPortName, std::to_string(settings.smtpPort));
      SetMyText(dom, kSmtpSecurityName, std::string(MailSecurityName(settings.smtpSecurity)));
      SetMyText(dom, kSmtpUserName, settings.smtpUser);
      // StorePassword sets text and attribute but adds no element. This call creates the element
      // in a file that lacks it, so it must come first.
      SetMyText(dom, kSmtpPassName, "");
      StorePassword(dom, MyPath(kSmtpPassName), settings.smtpPass);
      SetMyText(dom, kPopPortName, std::to_string(settings.popPort));
      SetMyText(dom, kPopSecurityName, std::string(MailSecurityName(settings.popSecurity)));
      // Default settings stand for what a missing element means. They have to match what
      // LoadSettings makes of one: POP3, the default IMAP port and no encryption. If they
      // differed, SetOptionalMyText would skip a value that the next load reads as something else.
      const MailSettings absent;
      SetOptionalMyText(dom, kReceiveName, ReceiveName(settings.receive),
                        ReceiveName(absent.receive));
      SetOptionalMyText(dom, kImapPortName, std::to_string(settings.imapPort),
                        std::to_string(absent.imapPort));
      SetOptionalMyText(dom, kImapSecurityName,
                        std::string(MailSecurityName(settings.imapSecurity)),
                        std::string(MailSecurityName(absent.imapSecurity)));
      SetMyText(dom, kCaFileName, settings.caFile);
      SetMyText(dom, kPollSecondsName, std::to_string(settings.pollSeconds));
      SetMyText(dom, kExtensionsName, settings.extensions ? "on" : "off");
      return true;
    });
  } catch (const DomError& error) {
    ReportLibraryError(Access::Write, path, error);
  }
}

std::vector<AddressEntry> LoadAddressBook() {
  const std::string path = GetSettingsPath();
  try {
    std::vector<AddressEntry> entries;
    AddressBook::At(path).Read([&](const Dom& dom) {
      const int count = dom.GetCount("address/person");
      entries.reserve(count);
      // The index counts the person elements from 0, and the result keeps the file's order.
      for (int i = 0; i < count; ++i) {
        AddressEntry entry;
        entry.name = dom.GetText("address/person/name", i);
        entry.email = dom.GetText("address/person/email", i);
        entries.push_back(std::move(entry));
      }
    });
    return entries;
  } catch (const DomError& error) {
    ReportLibraryError(Access::Read, path, error);
    return {};
  }
}

void AddAddress(const std::string& name, const std::string& address) {
  const std::string path = GetSettingsPath();
  try {
    AddressBook::At(path).Change([&](Dom& dom) {
      dom.AddNode("address", "person", 0);
      // The index of the new entry is taken after adding it: with two persons before, the count is
      // now 3 and the new one is at 2. The calls below rely on AddNode putting it last.
      const int added = dom.GetCount("address/person") - 1;
      dom.AddNode("address/person", "name", added);
      dom.AddNode("address/person", "email", added);
      dom.SetText(name.c_str(), "address/person/name", added);
      dom.SetText(address.c_str(), "address/person/email", added);
      return true;
    });
  } catch (const DomError& error) {
    ReportLibraryError(Access::Write, path, error);
  }
}

namespace {

// Runs `edit` on the entry of `email` under the file's lock.
EntryEdit EditEntry(const std::string& email, const std::function<EntryEdit(Dom&, int)>& edit) {
  const std::string path = GetSettingsPath();
  EntryEdit result = EntryEdit::Missing;
  try {
    const bool saved = AddressBook::At(path).Change([&](Dom& dom) {
      // The lookup shares one Change with the edit, so the index still fits the document when
      // `edit` uses it. It must not be kept for later, because removing an entry shifts those
      // behind it.
      const int entry = IndexOfPeer(dom, email);
      result = entry < 0 ? EntryEdit::Missing : edit(dom, entry);
      return result == EntryEdit::Changed;
    });
    if (!saved) result = EntryEdit::Failed;
  } catch (const DomError& error) {
    ReportLibraryError(Access::Write, path, error);
    return EntryEdit::Failed;
  }
  return result;
}

}  // namespace

EntryEdit ChangeAddress(const std::string& email, const std::string& name,
                        const std::string& newEmail) {
  return EditEntry(email, [&](Dom& dom, int entry) {
    // The position in brackets counts from 1 while `entry` counts from 0, so entry 2 becomes
    // "address/person[3]/". The path already selects the person, which is why the calls below pass
    // index 0.
    const std::string prefix = "address/person[" + std::to_string(entry + 1) + "]/";
    // A change of letter case alone, such as "Bob@host" to "bob@host", is the same peer and keeps
    // its key.
    if (!EqualsIgnoreCase(email, newEmail)) {
      const int other = IndexOfPeer(dom, newEmail);
      // Leaves before anything in the document is touched, so a refused address changes neither
      // name nor key.
      if (other >= 0 && other != entry) return EntryEdit::Taken;
      // The safety number is derived from the address as well as the key, so a confirmation made
      // for the old address proves nothing for the new one. The peer starts again without a key.
      ForgetPeerKey(dom, entry);
    }
    dom.SetText(name.c_str(), (prefix + "name").c_str(), 0);
    dom.SetText(newEmail.c_str(), (prefix + "email").c_str(), 0);
    return EntryEdit::Changed;
  });
}

EntryEdit RemoveAddress(const std::string& email) {
  return EditEntry(email, [](Dom& dom, int entry) {
    // The peer's key and seal memory are children of the person element and go with it, so
    // ForgetPeerKey is not needed here.
    return dom.RemoveElement("address/person", entry) == 1 ? EntryEdit::Changed
                                                           : EntryEdit::Missing;
  });
}
