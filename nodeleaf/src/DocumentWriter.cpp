/*
 * Serialises a libxml2 tree to memory, parses the result back as a check, and then puts the bytes
 * in place of the target file. Serialising comes before any disk access, so a tree that gives no
 * bytes leaves the folder untouched. The bytes go to a sibling file in the same folder, which is
 * flushed, closed and renamed over the target; when one of these steps fails, the sibling is
 * removed and the old file stays.
 */
#include "DocumentWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <libxml/globals.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "DocumentReader.h"
#include "QuietErrors.h"

namespace nodeleaf {
namespace {

struct XmlFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};

bool WriteAll(int fd, const unsigned char* data, std::size_t size) {
  // write may take fewer bytes than asked, so the loop moves on by what was taken: 10 bytes with 4
  // written leaves 6.
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// A new file beside `path`, created exclusively so that nothing already
// there (a link planted by someone else included) is ever written through.
int CreateSibling(const std::string& path, std::string& siblingPath) {
  // The process id in the name keeps processes apart, this shared counter keeps threads and calls
  // apart.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    siblingPath = path + '.' + std::to_string(getpid()) + '-' + std::to_string(counter++) + ".tmp";
    int fd = open(siblingPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a taken name is worth another try; other errors end the search at once.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Makes the rename itself durable.
void SyncFolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  // "a/b.xml" gives "a", "/b.xml" gives "/" and "b.xml" gives ".".
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

bool ReplaceFile(const std::string& path, const unsigned char* data, std::size_t size) {
  struct stat old;
  bool keepMode = stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  std::string siblingPath;
  int fd = CreateSibling(path, siblingPath);
  if (fd < 0) return false;
  // fchmod sets the old permission bits exactly, since the umask narrows only the mode passed to
  // open.
  bool ok = (!keepMode || fchmod(fd, old.st_mode & 07777) == 0) && WriteAll(fd, data, size) &&
            fsync(fd) == 0;
  // close stands first in the expression so that the descriptor is released even after an earlier
  // failure.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(siblingPath.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(siblingPath.c_str());
    return false;
  }
  SyncFolderOf(path);
  return true;
}

struct DumpedText {
  std::unique_ptr<xmlChar, XmlFree> bytes;
  std::size_t size = 0;
};

DumpedText Dump(xmlDocPtr doc, const char* encoding) {
  xmlChar* raw = nullptr;
  int size = 0;
  {
    QuietErrors quiet;
    xmlDocDumpFormatMemoryEnc(doc, &raw, &size, encoding, 1);
  }
  DumpedText text{std::unique_ptr<xmlChar, XmlFree>(raw), 0};
  if (size <= 0) text.bytes.reset();
  text.size = text.bytes != nullptr ? static_cast<std::size_t>(size) : 0;
  return text;
}

bool LoadsAgain(const DumpedText& text) {
  xmlDocPtr parsed =
      ParseDocument(std::string(reinterpret_cast<const char*>(text.bytes.get()), text.size));
  if (parsed == nullptr) return false;
  xmlFreeDoc(parsed);
  return true;
}

}  // namespace

bool WriteDocument(xmlDocPtr doc, const std::string& utf8Path) {
  const char* encoding =
      doc->encoding != nullptr ? reinterpret_cast<const char*>(doc->encoding) : "UTF-8";
  DumpedText text = Dump(doc, encoding);
  // Some declared encodings (UTF-7) are read as declared but written so that
  // no parser takes the file again: such a document is kept in UTF-8.
  if (text.bytes != nullptr && !LoadsAgain(text)) text = Dump(doc, "UTF-8");
  if (text.bytes == nullptr) return false;
  return ReplaceFile(utf8Path, text.bytes.get(), text.size);
}

}  // namespace nodeleaf
