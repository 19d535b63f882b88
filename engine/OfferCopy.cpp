/*
 * Copies a file into Up through a uniquely named file in the start folder, which takes the final
 * name last. The cases that need no copy are settled first. Paths are UTF-8 for std::filesystem
 * and Shift_JIS for the engine's own file calls, hence the conversions.
 */
#include "OfferCopy.h"

#include <filesystem>
#include <fstream>

#include "CodePage.h"
#include "EngineFolders.h"
#include "File.h"

namespace fs = std::filesystem;

namespace {

bool SameBytes(const fs::path& a, const fs::path& b) {
  std::error_code error;
  // A failed file_size returns the largest value, so a failure of the first call alone still shows
  // as a difference, though the second call clears the error.
  if (fs::file_size(a, error) != fs::file_size(b, error) || error) return false;
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  constexpr std::size_t kPiece = 64 * 1024;
  std::string x(kPiece, '\0');
  std::string y(kPiece, '\0');
  while (first && second) {
    first.read(x.data(), kPiece);
    second.read(y.data(), kPiece);
    if (first.gcount() != second.gcount() ||
        x.compare(0, first.gcount(), y, 0, second.gcount()) != 0) {
      return false;
    }
  }
  // A file that did not open or broke off has no end-of-file state and counts as different.
  return first.eof() && second.eof();
}

}  // namespace

std::string OfferedName(const std::string& source) {
  return Utf8ToSjis(fs::path(source).filename().string());
}

OfferCopy CopyIntoUp(const std::string& startFolder, const std::string& source, bool replace) {
  std::error_code error;
  const fs::path from(source);
  if (!fs::is_regular_file(from, error)) return OfferCopy::Failed;
  const std::string target = UpFolder(startFolder) + "/" + OfferedName(source);
  const fs::path to(SjisToUtf8(target));
  if (fs::exists(fs::symlink_status(to, error))) {
    if (fs::is_regular_file(to, error) && SameBytes(from, to)) return OfferCopy::AlreadyThere;
    // symlink_status does not follow links, so a link or folder of that name is kept even with
    // `replace`.
    if (!replace || !fs::is_regular_file(fs::symlink_status(to, error))) {
      return OfferCopy::NameTaken;
    }
  }
  File copy;
  if (!copy.CreateUnique(startFolder + "/.offering-", nullptr)) return OfferCopy::Failed;
  const std::string copyPath = copy.Path();
  copy.Close();
  const fs::path copied(SjisToUtf8(copyPath));
  // CreateUnique has already made the file, so the copy must be allowed to overwrite it.
  const bool written = fs::copy_file(from, copied, fs::copy_options::overwrite_existing, error) &&
                       (replace ? ReplaceFile(copyPath, target) : MoveToFreePath(copyPath, target));
  if (!written) {
    RemoveFile(copyPath);
    return fs::exists(fs::symlink_status(to, error)) && !replace ? OfferCopy::NameTaken
                                                                 : OfferCopy::Failed;
  }
  return OfferCopy::Copied;
}
