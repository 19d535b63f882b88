#pragma once

#include <string>

// The engine's places under the start folder (Shift_JIS paths, "/" separators).
std::string UpFolder(const std::string& startFolder);
std::string DownFolder(const std::string& startFolder);
// The download work file, beside Down rather than in it, so that no requested
// name (one plain name inside Down) can ever be it.
std::string WorkFilePath(const std::string& startFolder);
// The work file of a download with the transfer extension, chunks at their
// places; beside Down, as the other.
std::string PlacedWorkFilePath(const std::string& startFolder);
// What a file kept for resuming needs beside it: <path>.resume.
std::string ResumeRecordPath(const std::string& path);
// Where a download of `name` lands: Down/<name>.
std::string DownloadPath(const std::string& startFolder, const std::string& name);
// Where what arrived is kept when it does not complete: Down/<name>.partial.
inline constexpr const char* kPartialSuffix = ".partial";
std::string PartialDownloadPath(const std::string& startFolder, const std::string& name);
// A download is decoded into a new file of Down named with this prefix and six
// characters of its own, then moved to its place.
std::string DecodedFilePrefix(const std::string& startFolder);

// Creates Up and Down where nothing of that name exists; failures show later,
// when a file in them cannot be opened.
void CreateExchangeFolders(const std::string& startFolder);

// Deletes the file; a missing file is no error.
void RemoveFile(const std::string& path);

// Puts the file `from` in the place of `to` in one step; false when it cannot.
bool ReplaceFile(const std::string& from, const std::string& to);

// One or more decimal digits followed by ".tmp" in any letter case: reserved for chunk files.
bool IsChunkFileName(const std::string& name);

// Deletes the chunk files in the top level of Up; nothing else there is touched.
void RemoveChunkFiles(const std::string& startFolder);
