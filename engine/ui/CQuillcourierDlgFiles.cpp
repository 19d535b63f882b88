// The main window's part that deals with the files of Up and Down.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "CQuillcourierDlg.h"
#include "DesktopServices.h"
#include "DownloadedFiles.h"
#include "EngineFolders.h"
#include "FileSelectDlg.h"
#include "OfferCopy.h"
#include "OfferedFiles.h"
#include "SjisLiteral.h"
#include "StartFolder.h"
#include "TextUtil.h"
#include "UIMessageBox.h"

namespace {

// The local files among what is dragged; none for anything else.
std::vector<std::string> LocalFiles(const QMimeData* data) {
  std::vector<std::string> paths;
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    // Web addresses among the dragged items are dropped here, so a mixed drag still yields its
    // local files.
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  }
  return paths;
}

}  // namespace

void CQuillcourierDlg::dragEnterEvent(QDragEnterEvent* event) {
  // Left unaccepted, a drag without local files cannot be dropped on the window.
  if (!LocalFiles(event->mimeData()).empty()) event->acceptProposedAction();
}

void CQuillcourierDlg::dropEvent(QDropEvent* event) {
  const std::vector<std::string> paths = LocalFiles(event->mimeData());
  if (paths.empty()) return;
  event->acceptProposedAction();
  OfferFiles(paths);
}

void CQuillcourierDlg::PickFilesToOfferAndOffer() { OfferFiles(PickFilesToOffer(this)); }

void CQuillcourierDlg::OfferFiles(const std::vector<std::string>& utf8Paths) {
  const std::string own = GetEngine().Settings().email;
  for (const std::string& path : utf8Paths) {
    const std::string name = OfferedName(path);
    // The first try must not overwrite: a different file of that name comes back as NameTaken, and
    // only the user's OK leads to the second try with true.
    OfferCopy copied = CopyIntoUp(StartFolder(), path, false);
    if (copied == OfferCopy::NameTaken) {
      const std::string question = GetString(
          "Upに同じ名前の別のファイルがあります。\n%s\n置き換えてもよろしいですか？"_sjis.c_str(),
          name.c_str());
      // The question goes in as an argument of "%s" because it contains the file name, whose
      // percent signs would otherwise be read as format codes.
      if (UIMessageBox(kMessageBoxOkCancel | kMessageBoxQuestion, "%s", question.c_str()) !=
          kIdOk) {
        // A refused file gets no event row, and the files after it are still handled.
        continue;
      }
      copied = CopyIntoUp(StartFolder(), path, true);
    }
    // Every result but the two named, including a NameTaken from the second try, is reported as
    // not offered.
    const std::string& format = copied == OfferCopy::Copied ? "%sを提供しました。"_sjis
                                : copied == OfferCopy::AlreadyThere
                                    ? "%sはすでに提供しています。"_sjis
                                    : "%sを提供できませんでした。"_sjis;
    GetEngine().AddEventRow(own, GetString(format.c_str(), name.c_str()));
  }
}

void CQuillcourierDlg::ShowOfferedFiles() {
  FileSelectDlg offered(this);
  offered.caption = "提供中のファイル"_sjis;
  const StringArray paths = ListOfferedFiles(StartFolder());
  // Rows and dates come from the same listing, so that they describe the same files.
  offered.ShowFileList(OfferedFileRows(paths), OfferedFileDates(paths, paths.size()));
}

void CQuillcourierDlg::OpenDownFolder() { OpenOnDesktop(DownFolder(StartFolder())); }

void CQuillcourierDlg::NoteFileOfRow(int item, const EventRow& row) {
  eventList_.SetRowFile(item, GetEngine().Downloaded().OfRow(row));
}

std::optional<std::string> CQuillcourierDlg::FileOfStoredRow(const HistoryLine& line) {
  if (line.file.empty()) return std::nullopt;
  return EarlierDownloadPath(StartFolder(), line.file);
}

void CQuillcourierDlg::OpenDownloadedFile(bool eventList) {
  std::optional<std::string> path;
  if (eventList) {
    // With no row selected the index finds no cell, so RowFile gives nothing and nothing is
    // opened.
    path = eventList_.RowFile(eventList_.GetSelectedIndex());
  } else {
    const int item = transferList_.GetSelectedIndex();
    if (item < 0 || static_cast<std::size_t>(item) >= shownTransfers_.size()) return;
    const TransferRow& row = shownTransfers_[static_cast<std::size_t>(item)];
    // Looked up by id, not by position, since the queue may have changed after the rows were
    // shown. An unfinished download yields no path.
    for (const QueuedDownload& download : Downloads().Items()) {
      if (download.id == row.downloadId) path = LandedFile(download);
    }
  }
  if (path) OpenOnDesktop(*path);
}

std::optional<std::string> CQuillcourierDlg::LandedFile(const QueuedDownload& download) {
  if (download.state != QueuedDownload::State::Complete) return std::nullopt;
  // The noted path wins over a new lookup. If downloads 3 and 5 fetch the same name from one peer,
  // row 3 keeps the path noted for it after 5 lands.
  if (auto noted = landedFiles_.find(download.id); noted != landedFiles_.end())
    return noted->second;
  std::optional<std::string> path =
      GetEngine().Downloaded().OfDownload(download.peer, download.name);
  // Only a found path is noted, so a lookup that failed is made again on the next call.
  if (path) landedFiles_[download.id] = *path;
  return path;
}
