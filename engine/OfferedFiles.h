#pragma once

#include <cstddef>
#include <string>

#include "ExchangeBodies.h"
#include "FileListDates.h"
#include "Text.h"

// The files an owner offers: every file of Up and its sub-folders, in the
// listing's order, but for names reserved for chunk files in Up's top level.
StringArray ListOfferedFiles(const std::string& startFolder);

// The offered files at `paths` as the file list shows them: name, size in
// bytes, name, ...
StringArray OfferedFileRows(const StringArray& paths);

// The FileInfo body of the files at `paths`: their names and sizes.
FileListBody BuildFileListBody(const StringArray& paths,
                               std::size_t wireLimit = kFileListWireLimit);

// The modification times of the first `count` files at `paths`.
FileDates OfferedFileDates(const StringArray& paths, std::size_t count);
