#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Secret key files of the user: $XDG_CONFIG_HOME/Quillcourier/ (default
// ~/.config/...), each a fixed number of bytes, mode 0600.

// Empty when the user has no configuration folder to keep keys in.
std::string KeyFolder();

// False when the file is missing, not a regular file or not `size` bytes long.
bool ReadKeyFile(const std::string& path, unsigned char* key, std::size_t size);

// Reads the key, first writing a new one made by `make` when there is no file
// at `path` at all. A file that is there but unusable is left for the user.
bool ReadOrCreateKeyFile(const std::string& path, unsigned char* key, std::size_t size,
                         const std::function<void(unsigned char*, std::size_t)>& make);
