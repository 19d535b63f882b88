#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Secret key files of the user: $XDG_CONFIG_HOME/Quillcourier/ (default
// ~/.config/...), a folder of mode 0700, each file a fixed number of bytes,
// mode 0600.

// Empty when the user has no configuration folder to keep keys in.
std::string KeyFolder();

enum class KeyFileRead {
  Read,
  Missing,       // no file at the path at all
  Unusable,      // not a regular file, of another size, or unreadable
  OpenToOthers,  // group or others have rights to it: refused
};

// Whether a key file that group or others may use is still read.
enum class KeyFileAccess { OwnerOnly, Any };

KeyFileRead ReadKeyFile(const std::string& path, unsigned char* key, std::size_t size,
                        KeyFileAccess access);

// Reads the key, first writing a new one made by `make` when there is no file
// at `path` at all. A file that is there but unusable is left for the user.
// The key folder is made 0700, or made so when it is open to others.
KeyFileRead ReadOrCreateKeyFile(const std::string& path, unsigned char* key, std::size_t size,
                                KeyFileAccess access,
                                const std::function<void(unsigned char*, std::size_t)>& make);
