#pragma once

#include <gtest/gtest.h>

#include <QSettings>
#include <QString>

#include "AppProfile.h"
#include "TempFolder.h"

// Points the application profile at a file of a fresh temporary folder.
class ProfileFixture : public ::testing::Test {
 protected:
  void SetUp() override { AppProfile::SetFilePath(ProfilePath()); }
  void TearDown() override { AppProfile::SetFilePath(""); }

  std::string ProfilePath() const { return folder_.Text() + "/Quillcourier.ini"; }
  // A separate reader of the file, as another process would see it.
  QString Stored(const QString& key) const {
    QSettings file(QString::fromStdString(ProfilePath()), QSettings::IniFormat);
    return file.value(key).toString();
  }
  QStringList StoredKeys() const {
    QSettings file(QString::fromStdString(ProfilePath()), QSettings::IniFormat);
    return file.allKeys();
  }
  void Store(const QString& key, const QString& value) const {
    QSettings file(QString::fromStdString(ProfilePath()), QSettings::IniFormat);
    file.setValue(key, value);
  }

 private:
  TempFolder folder_;
};
