#include "ExchangeBodies.h"

#include "JapaneseText.h"
#include "TextUtil.h"

StringArray FileListTokens(const std::string& body) {
  StringArray tokens;
  SplitToken(',', tokens, JisToSjis(body));
  if (!tokens.empty()) tokens.erase(tokens.begin());
  return tokens;
}

std::string RequestedFileName(const std::string& body) { return Trim(JisToSjis(body)); }
