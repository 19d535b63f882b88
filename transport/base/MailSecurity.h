#pragma once

#include <optional>
#include <string_view>

// How a mail dialogue protects its connection.
enum class MailSecurity {
  None,      // plain text throughout
  StartTls,  // plain greeting, then TLS on the server's consent (STARTTLS, STLS)
  Tls,       // TLS from the first byte
};

// "none", "starttls" and "tls", as settings and options spell them.
std::string_view MailSecurityName(MailSecurity security);
std::optional<MailSecurity> ParseMailSecurity(std::string_view name);
