/*
 * Converts text between CP932 and UTF-8 through iconv, one converter per direction and thread.
 * Convert runs iconv until the input is used up, growing the output when it is full and putting
 * "?" for what cannot be converted. The skip function passed in knows the source encoding and
 * decides where reading resumes. The exact variant is built from the two plain conversions.
 */
#include "CodePage.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <stdexcept>

namespace {

// One converter per direction and thread: iconv descriptors carry state.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // `skip` tells how many input bytes an unconvertible character takes.
  template <typename Skip>
  std::string Convert(std::string_view input, Skip skip) {
    std::string output;
    output.resize(input.size() * 3 + 4);
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    size_t written = 0;
    // Returns the descriptor to its initial state, since it is kept between calls and an earlier
    // text must not affect this one.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    while (inLeft > 0) {
      char* out = output.data() + written;
      size_t outLeft = output.size() - written;
      size_t result = iconv(cd_, &in, &inLeft, &out, &outLeft);
      written = output.size() - outLeft;
      if (result != static_cast<size_t>(-1)) break;
      // iconv has already advanced the input and `written` counts its output, so the next round
      // resumes where this one stopped.
      if (errno == E2BIG) {
        output.resize(output.size() * 2);
        continue;
      }
      // EILSEQ or EINVAL: replace the character and go on after it.
      if (output.size() - written < 1) output.resize(output.size() * 2);
      output[written++] = '?';
      size_t n = std::min(inLeft, skip(reinterpret_cast<const unsigned char*>(in), inLeft));
      in += n;
      inLeft -= n;
    }
    output.resize(written);
    return output;
  }

 private:
  iconv_t cd_;
};

// A lead byte takes its trail byte with it; one that ends the input counts alone, which keeps the
// skip within `left`.
size_t SkipSjisCharacter(const unsigned char* p, size_t left) {
  bool lead = (p[0] >= 0x81 && p[0] <= 0x9F) || (p[0] >= 0xE0 && p[0] <= 0xFC);
  return lead && left >= 2 ? 2 : 1;
}

// Counts the first byte whatever it is, then the continuation bytes after it, so E3 80 9C yields
// one "?" and not three.
size_t SkipUtf8Character(const unsigned char* p, size_t left) {
  size_t n = 1;
  while (n < left && (p[n] & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace

std::string SjisToUtf8(std::string_view sjis) {
  thread_local Converter converter("UTF-8", "CP932");
  return converter.Convert(sjis, SkipSjisCharacter);
}

std::string Utf8ToSjis(std::string_view utf8) {
  thread_local Converter converter("CP932", "UTF-8");
  return converter.Convert(utf8, SkipUtf8Character);
}

std::optional<std::string> Utf8ToSjisExactly(std::string_view utf8) {
  // A replaced character comes back as "?", so the round trip tells both cases.
  std::string sjis = Utf8ToSjis(utf8);
  if (SjisToUtf8(sjis) != utf8) return std::nullopt;
  return sjis;
}
