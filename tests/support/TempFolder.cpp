/*
 * Ties a uniquely named directory's life to an object.
 */
#include "TempFolder.h"

#include <stdlib.h>

#include <stdexcept>

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qc-test-XXXXXX").string();
  // mkdtemp writes the final name into `pattern` itself.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // Keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}
