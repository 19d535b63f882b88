// Our base64 and JIS codecs side by side with libsodium and iconv.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <sodium.h>

#include <cstring>
#include <random>
#include <string>

#include "Base64.h"
#include "ByteBuffer.h"
#include "JapaneseText.h"

namespace {

// Times four conversions, each once with our codec and once with a library doing the same job.
// Each benchmark prepares its input before the timed loop, so the loop holds only the conversion
// and its DoNotOptimize. Both members of a pair work on equal input and count the same number of
// bytes per iteration, which makes their rates comparable.
constexpr std::size_t kChunk = 786'432;
constexpr std::size_t kTextSize = 64 * 1024;

std::string RandomChunk() {
  // The fixed seed gives every benchmark and every run the same bytes.
  std::mt19937 random(7);
  std::string bytes(kChunk, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// 64 KiB of chat-like text: hiragana, kanji, ASCII words and line breaks.
std::string JapaneseText() {
  const std::string pieces[] = {"\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD", "Quillcourier ",
                                "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x95\xB6\x8F\xCD", "\r\n",
                                "\x83\x65\x83\x58\x83\x67 memo.txt 120"};
  std::string text;
  // Whole pieces are appended, so no two-byte character is cut. One round is 56 bytes; the text
  // ends at 65,543 bytes, just past kTextSize.
  for (std::size_t i = 0; text.size() < kTextSize; ++i) text += pieces[i % 5];
  return text;
}

std::string Iconv(iconv_t cd, const std::string& in) {
  // Escape sequences make ISO-2022-JP longer than Shift_JIS: 6 bytes around each of the three
  // Japanese runs turn a 56-byte round into 74, within the 112 allowed here.
  std::string out(in.size() * 2 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  // The descriptor is reused across iterations, so its shift state must go back to the initial one
  // first.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  // With no input, iconv writes any sequence still needed to return the output to its initial
  // state.
  iconv(cd, nullptr, nullptr, &dst, &dstLeft);
  out.resize(out.size() - dstLeft);
  return out;
}

void OursEncode(benchmark::State& state) {
  const std::string bytes = RandomChunk();
  ByteBuffer in, out;
  in.Allocate(kChunk);
  std::memcpy(in.data, bytes.data(), kChunk);
  for (auto _ : state) {
    Base64Encode(out, in);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetBytesProcessed(state.iterations() * kChunk);
}

void SodiumEncode(benchmark::State& state) {
  const std::string bytes = RandomChunk();
  // 786,432 divides by 3, so the text is 1,048,576 characters without padding; the macro adds one
  // for the NUL.
  std::string out(sodium_base64_encoded_len(kChunk, sodium_base64_VARIANT_ORIGINAL), '\0');
  for (auto _ : state) {
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      kChunk, sodium_base64_VARIANT_ORIGINAL);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kChunk);
}

void OursDecode(benchmark::State& state) {
  const std::string bytes = RandomChunk();
  ByteBuffer in, text, out;
  in.Allocate(kChunk);
  std::memcpy(in.data, bytes.data(), kChunk);
  Base64Encode(text, in);
  text.size = static_cast<std::int32_t>(std::strlen(reinterpret_cast<char*>(text.data)));
  for (auto _ : state) {
    Base64Decode(out, text);
    benchmark::DoNotOptimize(out.data);
  }
  // Counts decoded bytes, not base64 characters, as the encoders count their input.
  state.SetBytesProcessed(state.iterations() * kChunk);
}

void SodiumDecode(benchmark::State& state) {
  const std::string bytes = RandomChunk();
  std::string text(sodium_base64_encoded_len(kChunk, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    kChunk, sodium_base64_VARIANT_ORIGINAL);
  // Drops the NUL, since text.size() is the input length and sodium_base642bin fails on trailing
  // characters when its end pointer is null.
  text.resize(std::strlen(text.c_str()));
  std::string out(kChunk, '\0');
  for (auto _ : state) {
    size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                      text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    benchmark::DoNotOptimize(length);
  }
  state.SetBytesProcessed(state.iterations() * kChunk);
}

void OursSjisToJis(benchmark::State& state) {
  const std::string text = JapaneseText();
  for (auto _ : state) benchmark::DoNotOptimize(SjisToJis(text));
  state.SetBytesProcessed(state.iterations() * text.size());
}

void IconvSjisToJis(benchmark::State& state) {
  const std::string text = JapaneseText();
  iconv_t cd = iconv_open("ISO-2022-JP", "SHIFT_JIS");
  for (auto _ : state) benchmark::DoNotOptimize(Iconv(cd, text));
  iconv_close(cd);
  state.SetBytesProcessed(state.iterations() * text.size());
}

void OursJisToSjis(benchmark::State& state) {
  // IconvJisToSjis also takes its input from our converter, so both read identical JIS.
  const std::string jis = SjisToJis(JapaneseText());
  for (auto _ : state) benchmark::DoNotOptimize(JisToSjis(jis));
  state.SetBytesProcessed(state.iterations() * jis.size());
}

void IconvJisToSjis(benchmark::State& state) {
  const std::string jis = SjisToJis(JapaneseText());
  iconv_t cd = iconv_open("SHIFT_JIS", "ISO-2022-JP");
  for (auto _ : state) benchmark::DoNotOptimize(Iconv(cd, jis));
  iconv_close(cd);
  state.SetBytesProcessed(state.iterations() * jis.size());
}

}  // namespace

BENCHMARK(OursEncode);
BENCHMARK(SodiumEncode);
BENCHMARK(OursDecode);
BENCHMARK(SodiumDecode);
BENCHMARK(OursSjisToJis);
BENCHMARK(IconvSjisToJis);
BENCHMARK(OursJisToSjis);
BENCHMARK(IconvJisToSjis);
