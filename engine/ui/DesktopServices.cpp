/*
 * Passes each request to the call set in its place or, when that is empty, to Qt. The two calls
 * are shared by the whole process. Path encodings differ by direction: OpenOnDesktop takes
 * Shift_JIS and converts it, while PickFilesToOffer returns UTF-8.
 */
#include "DesktopServices.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QUrl>

#include "CodePage.h"
#include "QtText.h"
#include "SjisLiteral.h"

namespace {

OpenOnDesktopCall openCall;
PickFilesCall pickCall;

}  // namespace

void SetOpenOnDesktopCall(OpenOnDesktopCall call) { openCall = std::move(call); }

bool OpenOnDesktop(const std::string& path) {
  const std::string utf8 = SjisToUtf8(path);
  if (openCall) return openCall(utf8);
  // fromLocalFile takes the path literally, so a '#' or '%' in a file name does not act as URL
  // syntax.
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(utf8)));
}

void SetPickFilesCall(PickFilesCall call) { pickCall = std::move(call); }

std::vector<std::string> PickFilesToOffer(QWidget* parent) {
  if (pickCall) return pickCall(parent);
  std::vector<std::string> paths;
  // The user's own files are in the home folder, not in the start folder.
  const QStringList picked =
      QFileDialog::getOpenFileNames(parent, ToQString("提供するファイル"_sjis), QDir::homePath());
  for (const QString& path : picked) paths.push_back(path.toStdString());
  return paths;
}
