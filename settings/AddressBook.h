#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "KeyStore.h"
#include "nodeleaf/Dom.h"

// An address book file (address.xml): the one object through which every part
// of a process reads and changes it. Reads use the document as last loaded,
// loaded again whenever the file's bytes have changed, so that what another
// process wrote counts at once. Every change loads the file afresh, changes it
// and saves it while this process and every other one are kept out by the
// lock file beside it (address.xml.lock), so that none undoes what another
// wrote. The file is saved with mode 0600: it holds the protected passwords
// and the peers' keys. Any thread.
class AddressBook : public KeyStore {
 public:
  // The object of the file at `path`, made on first use and kept to the
  // process's end.
  static AddressBook& At(const std::string& path);

  AddressBook(const AddressBook&) = delete;
  AddressBook& operator=(const AddressBook&) = delete;

  const std::string& Path() const { return path_; }

  // Runs `read` on the current document. DomError passes through. Neither
  // `read` nor `change` below may use this book again: it is locked meanwhile.
  void Read(const std::function<void(const Dom& dom)>& read);
  // Runs `change` on the document of the file under the lock and saves it when
  // `change` returns true; false when that save failed. A missing or
  // malformed file is never written. DomError passes through.
  bool Change(const std::function<bool(Dom& dom)>& change);
  // Runs `step` under the lock, for what writes the file otherwise.
  void Exclusive(const std::function<void()>& step);

  std::vector<PeerKey> Peers() override;
  bool Update(const std::string& email, const EntryChange& change) override;

 private:
  explicit AddressBook(std::string path) : path_(std::move(path)) {}
  // Loads the document again when the file's bytes differ from those it was
  // loaded from. Under mutex_.
  void Refresh();

  const std::string path_;
  std::mutex mutex_;
  Dom document_;
  // The bytes the document was loaded from; two saves within one tick of the
  // file system's clock leave the same time stamp.
  std::optional<std::string> loaded_;
};
