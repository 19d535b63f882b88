/*
 * Decodes base64 text through one reused input buffer: read a piece, decode it, write it, until a
 * read comes back short or empty.
 */
#include "Base64FileDecoder.h"

#include <cstdint>

#include "Base64.h"
#include "ByteBuffer.h"
#include "File.h"

bool DecodeBase64File(File& text, File& bytes, std::size_t pieceLength, std::stop_token stop) {
  // Rounded down to whole groups of four characters, but at least one group: 10 becomes 8, while 3
  // becomes 0 and then 4.
  pieceLength -= pieceLength % 4;
  if (pieceLength == 0) pieceLength = 4;
  ByteBuffer piece;
  ByteBuffer decoded;
  piece.Allocate(static_cast<std::int32_t>(pieceLength));
  for (;;) {
    if (stop.stop_requested()) return false;
    std::int64_t read = text.Read(piece.data, pieceLength);
    if (read < 0) return false;
    if (read == 0) return true;
    // The decoder reads `size` characters; the rest of the allocation stays unused.
    std::int32_t allocated = piece.size;
    piece.size = static_cast<std::int32_t>(read);
    Base64Decode(decoded, piece);
    piece.size = allocated;
    if (decoded.size > 0 && !bytes.Write(decoded.data, static_cast<std::size_t>(decoded.size))) {
      return false;
    }
    // A short read is taken as the end of the text.
    if (static_cast<std::size_t>(read) < pieceLength) return true;
  }
}
