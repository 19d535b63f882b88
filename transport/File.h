#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A file held for exclusive use: a second open of a file that is open fails.
class File {
 public:
  enum class Mode {
    Read,             // read an existing file
    CreateWrite,      // create or truncate, then write
    CreateWriteText,  // the same for a text file; bytes are written unchanged
  };

  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens the Shift_JIS path; on failure `error` gets the system's reason.
  bool Open(const std::string& path, Mode mode, std::string* error);
  bool IsOpen() const { return fd_ >= 0; }
  // Bytes read (fewer only at the end of the file), or -1.
  std::int64_t Read(void* buffer, std::size_t count);
  // Writes every byte; false on failure.
  bool Write(const void* buffer, std::size_t count);
  std::uint64_t Length() const;
  void Close();

 private:
  int fd_ = -1;
};

// Opens the file; on failure shows "Couldn't open file: %s" with the reason
// and returns 0 once the box is closed. 1 when the file is open.
int OpenFile(File& file, const std::string& path, File::Mode mode);
