#pragma once

#include <optional>
#include <string>
#include <string_view>

// The engine's places under the start folder (Shift_JIS paths, "/" separators).
std::string UpFolder(const std::string& startFolder);
std::string DownFolder(const std::string& startFolder);
// The download work file, beside Down rather than in it, so that no requested
// name (one plain name inside Down) can ever be it.
std::string WorkFilePath(const std::string& startFolder);
// The work file of a download with the transfer extension, chunks at their
// places: Down/.download-part, on Down's file system, so that the checked file
// takes its place in Down in one step wherever Down is.
std::string PlacedWorkFilePath(const std::string& startFolder);
// Where versions before kept that work file: Down.part beside Down.
std::string OlderPlacedWorkFilePath(const std::string& startFolder);
// Names of the download's own files in Down begin so; no download is asked under such a name.
inline constexpr std::string_view kDownloadWorkPrefix = ".download-";
bool IsDownloadWorkName(std::string_view name);
// Removes what a download cut off in the middle left in Down (decoded files,
// half-written records), all but the work file of the transfer extension and its
// record, which the next download takes up. Only while no other download runs.
void RemoveLeftOverWorkFiles(const std::string& startFolder);
// What a file kept for resuming needs beside it: <path>.resume.
std::string ResumeRecordPath(const std::string& path);
// Where a download of `name` lands: Down/<name>.
std::string DownloadPath(const std::string& startFolder, const std::string& name);
// How many names a complete download may take when Down/<name> is there:
// Down/<name>, then the number before the last suffix, a.2.txt up to
// a.<kDownloadNames>.txt, as the part names carry theirs, so that the suffix
// still tells what the file is.
inline constexpr int kDownloadNames = 99;
// The `number`th of them, from 1.
std::string NumberedDownloadPath(const std::string& startFolder, const std::string& name,
                                 int number);
// Moves `from` to the first of them where nothing is (never in the place of an
// earlier file); the path it took, or nothing when none was free.
std::optional<std::string> MoveToFreeDownloadPath(const std::string& from,
                                                  const std::string& startFolder,
                                                  const std::string& name);
// Where what arrived is kept when it does not complete: Down/<name>.partial.
inline constexpr const char* kPartialSuffix = ".partial";
std::string PartialDownloadPath(const std::string& startFolder, const std::string& name);
// How many names a kept part may take: Down/<name>.partial, then
// Down/<name>.2.partial up to Down/<name>.<kPartialNames>.partial.
inline constexpr int kPartialNames = 99;
// The `number`th of them, from 1.
std::string NumberedPartialPath(const std::string& startFolder, const std::string& name,
                                int number);
// The first of them where neither a file nor its resume record is, or nothing.
std::optional<std::string> FreePartialDownloadPath(const std::string& startFolder,
                                                   const std::string& name);
// A download is decoded into a new file of Down named with this prefix and six
// characters of its own, then moved to its place.
std::string DecodedFilePrefix(const std::string& startFolder);

// Creates Up and Down where nothing of that name exists; failures show later,
// when a file in them cannot be opened.
void CreateExchangeFolders(const std::string& startFolder);

// Deletes the file; a missing file is no error.
void RemoveFile(const std::string& path);

// Puts the file `from` in the place of `to` in one step, and the folders' new
// entries on the disk; false when it cannot.
bool ReplaceFile(const std::string& from, const std::string& to);
// The same, but never in the place of anything that is already at `to`.
bool MoveToFreePath(const std::string& from, const std::string& to);
// Every folder sync goes through this call, so that a test can see which
// folder was synced when; nullptr restores the system's.
using FolderSyncCall = void (*)(const std::string& folder);
void SetFolderSyncCall(FolderSyncCall call);

// One or more decimal digits followed by ".tmp" in any letter case: reserved for chunk files.
bool IsChunkFileName(const std::string& name);

// Deletes the chunk files in the top level of Up; nothing else there is touched.
void RemoveChunkFiles(const std::string& startFolder);
