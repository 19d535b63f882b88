#pragma once

#include <cstddef>
#include <stop_token>

class File;

// Characters of base64 text decoded at a time; a multiple of 4, so that every
// piece starts a group of the decoder, as in the whole text.
inline constexpr std::size_t kDecodePieceLength = 4 * 1024 * 1024;

// Decodes the base64 text of `text` from its start to its end into `bytes`,
// piece by piece, so that memory stays bounded whatever the size. The result is
// byte-identical to decoding the whole text at once. False when a read or a
// write fails, or `stop` is requested on the way: what was written is then the start of the bytes.
bool DecodeBase64File(File& text, File& bytes, std::size_t pieceLength = kDecodePieceLength,
                      std::stop_token stop = {});
