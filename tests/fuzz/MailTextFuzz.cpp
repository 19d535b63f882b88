// The parsers of a fetched mail: any bytes as a mail, and the body of a mail
// as the POP3 server sends it back with its dot-stuffing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "MailText.h"
#include "TextUtil.h"

namespace {

void CheckMailParts(const std::string& mail) {
  const std::string header = GetHeader(mail);
  Require(mail.compare(0, header.size(), header) == 0, "the header is the start of the mail");
  Require(GetBody(mail).size() <= mail.size(), "the body is no longer than the mail");
  const std::string from = GetFrom(mail);
  Require(from.size() <= mail.size() && from.find('>') == std::string::npos,
          "the sender address holds no closing bracket");
  for (const std::string& text : {mail, header}) {
    for (const char* name : {"subject", "from", "to"}) {
      const std::string value = GetHeaderValue(text, name);
      Require(value.find("\r\n") == std::string::npos && text.find(value) != std::string::npos,
              "a header value is one line of the text");
    }
  }
}

// Every header line read has a name without colon or line end, and a value
// without line ends; a line written as name and value reads back as them.
void CheckHeaderLines(const std::string& text) {
  for (const MailHeader& header : ReadHeaderLines(text)) {
    Require(!header.name.empty() && header.name.find(':') == std::string::npos &&
                header.name.find("\r\n") == std::string::npos,
            "a header name is a name");
    Require(header.value.find("\r\n") == std::string::npos, "a header value is unfolded");
  }
  const MailHeaders lines = ReadHeaderLines(text);
  if (lines.empty() || lines[0].value.empty() || lines[0].value.find_first_of(" \t") == 0) return;
  const MailHeaders again = ReadHeaderLines(lines[0].name + ": " + lines[0].value);
  Require(again.size() == 1 && again[0] == lines[0], "a header line reads back");
}

// A POP3 server doubles the period that begins a line of the body.
std::string StuffDots(const std::string& body) {
  std::string stuffed;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '.' && (i == 0 || (i >= 2 && body.compare(i - 2, 2, "\r\n") == 0)))
      stuffed += '.';
    stuffed += body[i];
  }
  return stuffed;
}

void CheckBodyRoundTrip(const std::string& body) {
  const std::string mail =
      "+OK 1 octets\r\nFrom: <bob@quill.test>\r\nSubject: /////Quillcourier Chat Subject/////" +
      std::string("\r\n\r\n") + StuffDots(body) + "\r\n.\r\n";
  Require(GetBody(mail) == body, "the body of a retrieved mail is the body that was sent");
  Require(Trim(GetHeaderValue(GetHeader(mail), "subject")) == "/////Quillcourier Chat Subject/////",
          "the subject is found in the header");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckMailParts(text);
  CheckHeaderLines(text);
  CheckBodyRoundTrip(text);
  return 0;
}
