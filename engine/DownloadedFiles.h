#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "EventSink.h"

// Where the downloads of this run landed, so that the window can open the file
// of a finished transfer or of the row that told of it: Down/<name> or the
// numbered name it took. The last kKept downloads; any thread.
class DownloadedFiles {
 public:
  static constexpr std::size_t kKept = 1000;

  // The download of `name` from `peer`, told of by `row`, landed at `path`.
  void Add(const std::string& peer, const std::string& name, const EventRow& row,
           const std::string& path);
  // The path of the latest download of `name` from `peer`.
  std::optional<std::string> OfDownload(const std::string& peer, const std::string& name) const;
  // The path of the download that `row` told of.
  std::optional<std::string> OfRow(const EventRow& row) const;

 private:
  struct Landed {
    std::string peer;
    std::string name;
    EventRow row;
    std::string path;
  };
  mutable std::mutex mutex_;
  std::deque<Landed> landed_;
};

// Down/<name> of an earlier run's download, by the name its stored row keeps;
// nothing for a name that no download of Down can have taken (the row is read
// from a file that anybody with the user's rights may have changed).
std::optional<std::string> EarlierDownloadPath(const std::string& startFolder,
                                               const std::string& name);
