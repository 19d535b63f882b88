#pragma once

#include <string>

#include "Crypto.h"

// The per-user key of the stored password: 32 random bytes in
// $XDG_CONFIG_HOME/Quillcourier/password.key (default ~/.config/...), mode
// 0600, readable only by the user who made it.
using PasswordKey = SecretKey;

// Empty when there is no configuration folder for the user.
std::string PasswordKeyPath();

// False when there is no usable key file; a missing one is not created.
bool ReadPasswordKey(PasswordKey& key);

// Reads the key, creating the key file first when there is none.
bool ReadOrCreatePasswordKey(PasswordKey& key);
