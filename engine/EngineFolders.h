#pragma once

#include <string>

// The engine's places under the start folder (Shift_JIS paths, "/" separators).
std::string UpFolder(const std::string& startFolder);
std::string DownFolder(const std::string& startFolder);
// Chunk file `index` of a transfer: Up/<index>.tmp.
std::string ChunkFilePath(const std::string& startFolder, int index);
// The download work file: Down/.tmp.
std::string WorkFilePath(const std::string& startFolder);

// Creates Up and Down where nothing of that name exists; failures show later,
// when a file in them cannot be opened.
void CreateExchangeFolders(const std::string& startFolder);

// Deletes the file; a missing file is no error.
void RemoveFile(const std::string& path);

// One or more decimal digits followed by ".tmp" in any letter case: reserved for chunk files.
bool IsChunkFileName(const std::string& name);

// Deletes the chunk files in the top level of Up; nothing else there is touched.
void RemoveChunkFiles(const std::string& startFolder);
