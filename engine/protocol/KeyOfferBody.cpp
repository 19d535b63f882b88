/*
 * Writes and reads the two-line body of a key offer, in which the first line alone tells an offer
 * from an answer.
 */
#include "KeyOfferBody.h"

#include "TextUtil.h"

namespace {

constexpr const char* kOfferWord = "offer";
constexpr const char* kAnswerWord = "answer";

}  // namespace

std::string KeyOfferText(const KeyOfferBody& offer) {
  return std::string(offer.answer ? kAnswerWord : kOfferWord) + "\r\n" + PublicKeyText(offer.key);
}

std::optional<KeyOfferBody> ParseKeyOffer(const std::string& body) {
  const std::string text = Trim(body);
  const std::size_t lineEnd = text.find("\r\n");
  if (lineEnd == std::string::npos) return std::nullopt;
  const std::string word = text.substr(0, lineEnd);
  // The word must match exactly; white space is forgiven around the whole body and around the key.
  if (word != kOfferWord && word != kAnswerWord) return std::nullopt;
  std::optional<PublicKey> key = ParsePublicKey(Trim(text.substr(lineEnd + 2)));
  if (!key) return std::nullopt;
  return KeyOfferBody{word == kAnswerWord, *key};
}
