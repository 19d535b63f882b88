/*
 * Keeps a bounded list of finished downloads, newest at the back, and finds their paths by peer
 * and name or by event row. The mutex guards the list, and lookups return copies that stay good
 * after it is released. The path for a name from an earlier run is worked out without the list.
 */
#include "DownloadedFiles.h"

#include <algorithm>

#include "EngineFolders.h"
#include "ExchangeKind.h"

void DownloadedFiles::Add(const std::string& peer, const std::string& name, const EventRow& row,
                          const std::string& path) {
  std::lock_guard lock(mutex_);
  landed_.push_back({peer, name, row, path});
  // The oldest entry makes room: the 1,001st download pushes out the first.
  if (landed_.size() > kKept) landed_.pop_front();
}

std::optional<std::string> DownloadedFiles::OfDownload(const std::string& peer,
                                                       const std::string& name) const {
  std::lock_guard lock(mutex_);
  // Searched from the back, so the later of two downloads with the same peer and name is found.
  auto found = std::find_if(landed_.rbegin(), landed_.rend(), [&](const Landed& landed) {
    return landed.peer == peer && landed.name == name;
  });
  if (found == landed_.rend()) return std::nullopt;
  return found->path;
}

std::optional<std::string> DownloadedFiles::OfRow(const EventRow& row) const {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(landed_.rbegin(), landed_.rend(),
                            [&](const Landed& landed) { return landed.row == row; });
  if (found == landed_.rend()) return std::nullopt;
  return found->path;
}

std::optional<std::string> EarlierDownloadPath(const std::string& startFolder,
                                               const std::string& name) {
  if (!IsPlainFileName(name) || IsDownloadWorkName(name)) return std::nullopt;
  return DownloadPath(startFolder, name);
}
