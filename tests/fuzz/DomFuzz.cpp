// Nodeleaf's Dom: any bytes as a file to load, read the way the settings are
// read, and saved again; a saved document loads again and saves the same.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "FuzzCheck.h"
#include "nodeleaf/Dom.h"

namespace {

// Set once in LLVMFuzzerInitialize and then shared by each run, which overwrites the same three
// files in it.
std::string folder;

void RemoveFolder() { std::filesystem::remove_all(folder); }

// The stream is a temporary, so it is flushed and closed before this returns and Load finds the
// whole file. Truncating keeps the tail of a longer earlier input out of a shorter one.
void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The values read are dropped, since only the way a read fails matters. Index 0 is asked for even
// where GetCount finds nothing, so a missing node may fail only with kTypeMismatch. Any other
// exception type leaves the function and ends the fuzzing.
void ReadAsSettings(const Dom& dom) {
  for (const char* path : {"address/my/smtp", "address/my/pass", "address/person/email", "//*"}) {
    dom.GetCount(path);
    try {
      dom.GetText(path, 0);
      dom.GetAttribute(path, "protected", 0);
    } catch (const DomError& error) {
      Require(error.Status() == DomError::kTypeMismatch, "only a value without text fails");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Saving syncs the file: a memory file system keeps runs fast.
  std::string base = std::filesystem::is_directory("/dev/shm")
                         ? "/dev/shm"
                         : std::filesystem::temp_directory_path().string();
  // mkdtemp overwrites the six X in place, so the name is taken into folder only after the call.
  std::string name = base + "/dom-fuzz-XXXXXX";
  Require(mkdtemp(name.data()) != nullptr, "a scratch folder can be made");
  folder = name;
  // Runs at a normal exit only: a broken promise aborts, which skips it and leaves the folder with
  // its files.
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = folder + "/input.xml";
  const std::string saved = folder + "/saved.xml";
  const std::string savedAgain = folder + "/saved-again.xml";
  WriteFile(input, data, size);
  Dom dom;
  if (dom.Load(input.c_str()) != -1) return 0;
  ReadAsSettings(dom);
  // The first save may be refused, which ends the run; once it has succeeded, loading and saving
  // again must succeed too.
  if (dom.Save(saved.c_str()) != 1) return 0;

  Dom again;
  Require(again.Load(saved.c_str()) == -1, "a saved document loads again");
  ReadAsSettings(again);
  Require(again.Save(savedAgain.c_str()) == 1, "a loaded saved document saves again");
  // The two saves are compared with each other, not with the input, whose layout the first save
  // need not keep.
  Require(ReadFile(saved) == ReadFile(savedAgain), "saving a saved document changes nothing");
  return 0;
}
