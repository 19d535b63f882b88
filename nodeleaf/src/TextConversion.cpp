/*
 * Converts text between CP932 and UTF-8 with one iconv descriptor for each direction and thread.
 * Convert lets iconv run until it stops at input it cannot convert, writes "?", steps over that
 * character with the direction's skip function and carries on.
 */
#include "TextConversion.h"

#include <errno.h>
#include <iconv.h>

#include <new>

#include "nodeleaf/Dom.h"

namespace nodeleaf {
namespace {

// One conversion direction, opened once per thread.
class Converter {
 public:
  using SkipFunction = std::size_t (*)(std::string_view rest);

  Converter(const char* to, const char* from, SkipFunction skip)
      : cd_(iconv_open(to, from)), skip_(skip) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  std::string Convert(std::string_view in) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw DomError(DomError::kOutOfMemory);
    // Returns the descriptor to its initial state, so nothing from an earlier call carries over.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    try {
      // A one-byte half-width katakana takes three bytes in UTF-8, the largest growth; 10 input
      // bytes get 34.
      out.resize(in.size() * 3 + 4);
    } catch (const std::bad_alloc&) {
      throw DomError(DomError::kOutOfMemory);
    }
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    while (srcLeft > 0) {
      if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1)) break;
      if (errno == E2BIG || dstLeft == 0) {
        // Cannot happen with three output bytes per input byte.
        throw DomError(DomError::kOutOfMemory);
      }
      // iconv has left src at the character it could not convert, and at least one byte is
      // skipped, so the loop ends.
      std::size_t skipped = skip_(std::string_view(src, srcLeft));
      src += skipped;
      srcLeft -= skipped;
      *dst++ = '?';
      --dstLeft;
    }
    out.resize(out.size() - dstLeft);
    return out;
  }

 private:
  iconv_t cd_;
  SkipFunction skip_;
};

bool IsSjisLead(unsigned char byte) {
  // The gap from 0xA0 to 0xDF holds the single-byte katakana.
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

bool IsSjisTrail(unsigned char byte) { return byte >= 0x40 && byte <= 0xFC && byte != 0x7F; }

// An unmapped double-byte character counts as one character.
std::size_t SkipSjisCharacter(std::string_view rest) {
  auto lead = static_cast<unsigned char>(rest[0]);
  if (IsSjisLead(lead) && rest.size() > 1 && IsSjisTrail(static_cast<unsigned char>(rest[1]))) {
    return 2;
  }
  return 1;
}

std::size_t SkipUtf8Character(std::string_view rest) {
  auto lead = static_cast<unsigned char>(rest[0]);
  // Lead byte 0xE3 gives 3; a stray continuation byte such as 0x82 gives 1.
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // A character cut off at the end must not take srcLeft below zero.
  return length < rest.size() ? length : rest.size();
}

}  // namespace

std::string ToUtf8(std::string_view sjis) {
  thread_local Converter converter("UTF-8", "CP932", SkipSjisCharacter);
  return converter.Convert(sjis);
}

std::string ToSjis(std::string_view utf8) {
  thread_local Converter converter("CP932", "UTF-8", SkipUtf8Character);
  return converter.Convert(utf8);
}

}  // namespace nodeleaf
