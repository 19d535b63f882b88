#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// A regular file held for exclusive use: a second open of a file that is open fails.
class File {
 public:
  enum class Mode {
    Read,             // read an existing file
    CreateWrite,      // create or truncate, then write
    CreateWriteText,  // the same for a text file; bytes are written unchanged
    Update,           // read and write, created when missing, never truncated
  };

  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens the Shift_JIS path of a regular file (never a folder, pipe or device);
  // on failure `error` gets the path and the system's reason.
  bool Open(const std::string& path, Mode mode, std::string* error);
  // Creates a file for writing whose path is `pathPrefix` followed by six
  // letters or digits that no file there has yet, so that nothing is overwritten.
  bool CreateUnique(const std::string& pathPrefix, std::string* error);
  // The path of the file last opened or created.
  const std::string& Path() const { return path_; }
  bool IsOpen() const { return fd_ >= 0; }
  // Bytes read (fewer only at the end of the file), or -1.
  std::int64_t Read(void* buffer, std::size_t count);
  // Writes every byte; false on failure.
  bool Write(const void* buffer, std::size_t count);
  // The same at `offset`, leaving the position where it was.
  bool WriteAt(const void* buffer, std::size_t count, std::uint64_t offset);
  // Moves the position of the next Read or Write.
  bool Seek(std::uint64_t offset);
  // Cuts the file to, or extends it with zero bytes to, `length` bytes.
  bool Truncate(std::uint64_t length);
  // Puts what was written on the disk; false on failure.
  bool Sync();
  std::uint64_t Length() const;
  // The last change of the file's contents in nanoseconds since the epoch, 0 when unknown.
  std::int64_t ChangedAt() const;
  void Close();
  // The path and the system's reason of the last failed open, read, write or sync.
  const std::string& LastError() const { return lastError_; }

 private:
  // Makes the descriptor of a new open this file's, or records why it cannot be.
  bool Take(int fd, Mode mode, std::string* error);
  // Writes every byte at the position, or at `offset` when given.
  bool WriteAll(const void* buffer, std::size_t count, std::optional<std::uint64_t> offset);
  void RecordError(int error);

  int fd_ = -1;
  std::string path_;
  std::string lastError_;
};

// Shows "Couldn't open file: %s" with the file's last error; the box is the
// program's one message for a file it cannot use.
void ShowFileError(const File& file);

// Opens the file; on failure shows "Couldn't open file: %s" with the reason
// and returns 0 once the box is closed. 1 when the file is open.
int OpenFile(File& file, const std::string& path, File::Mode mode);

// Every read of a File goes through this call, so that a test can put one in
// its place that fails part-way; nullptr restores the system's read.
using FileReadCall = ssize_t (*)(int fd, void* buffer, std::size_t count);
void SetFileReadCall(FileReadCall call);
