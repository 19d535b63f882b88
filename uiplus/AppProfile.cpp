/*
 * Stores integers in an INI file through QSettings. The path is a process-wide override guarded by
 * a mutex, or a default in the user's configuration folder; an object takes it when built, so
 * SetFilePath does not redirect objects that already exist. The one-entry functions build a
 * temporary object per call, and its destructor syncs the file before they return.
 */
#include "AppProfile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <mutex>

#include "CheckedConversion.h"
#include "MessageBoxService.h"
#include "QtText.h"

namespace {

std::mutex pathMutex;
std::string overridePath;

QString DefaultFilePath() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return folder + "/" + kApplicationName + "/" + kApplicationName + ".ini";
}

// Section "Mail" and entry "Port" give the key "Mail/Port", which the INI format keeps as Port
// under [Mail].
QString EntryKey(const std::string& section, const std::string& entry) {
  return ToQString(section) + "/" + ToQString(entry);
}

}  // namespace

void AppProfile::SetFilePath(const std::string& path) {
  std::lock_guard lock(pathMutex);
  overridePath = path;
}

std::string AppProfile::FilePath() {
  std::lock_guard lock(pathMutex);
  return overridePath.empty() ? DefaultFilePath().toStdString() : overridePath;
}

AppProfile::AppProfile() {
  QString path = QString::fromStdString(FilePath());
  QDir().mkpath(QFileInfo(path).absolutePath());
  settings_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
}

AppProfile::~AppProfile() { settings_->sync(); }

int AppProfile::GetInt(const std::string& section, const std::string& entry,
                       int defaultValue) const {
  // A value just written is still an int, one from the file a string; toString gives both the same
  // parse. " 25 " yields 25, "25x" the default.
  QVariant value = settings_->value(EntryKey(section, entry));
  if (!value.isValid()) return defaultValue;
  // Read back from the file every value is a string; parse it strictly.
  return ParseInt32(value.toString().trimmed().toStdString()).value_or(defaultValue);
}

void AppProfile::WriteInt(const std::string& section, const std::string& entry, int value) {
  settings_->setValue(EntryKey(section, entry), value);
}

int GetProfileInt(const std::string& section, const std::string& entry, int defaultValue) {
  return AppProfile().GetInt(section, entry, defaultValue);
}

void WriteProfileInt(const std::string& section, const std::string& entry, int value) {
  AppProfile().WriteInt(section, entry, value);
}
