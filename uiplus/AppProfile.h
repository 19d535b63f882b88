#pragma once

#include <QSettings>
#include <memory>
#include <string>

// The application profile: integer entries in named sections, kept in the INI
// file "Quillcourier.ini" in $XDG_CONFIG_HOME/Quillcourier/ (default
// ~/.config/Quillcourier/). Sections and entries are Shift_JIS texts.
class AppProfile {
 public:
  AppProfile();
  // Writes what was changed to the file.
  ~AppProfile();
  AppProfile(const AppProfile&) = delete;
  AppProfile& operator=(const AppProfile&) = delete;

  // The default when the entry is missing or does not hold a 32-bit decimal.
  int GetInt(const std::string& section, const std::string& entry, int defaultValue) const;
  void WriteInt(const std::string& section, const std::string& entry, int value);

  // The file every profile object uses from now on; empty restores the default.
  // Tests point it at a temporary folder.
  static void SetFilePath(const std::string& path);
  static std::string FilePath();

 private:
  std::unique_ptr<QSettings> settings_;
};

// One-entry forms of the two operations.
int GetProfileInt(const std::string& section, const std::string& entry, int defaultValue);
void WriteProfileInt(const std::string& section, const std::string& entry, int value);
