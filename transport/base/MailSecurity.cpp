/*
 * Translates connection protection modes to their spellings and back through one table, so that
 * both directions agree; spellings must match exactly, letter case included.
 */
#include "MailSecurity.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<MailSecurity, std::string_view>, 3> kNames{{
    {MailSecurity::None, "none"},
    {MailSecurity::StartTls, "starttls"},
    {MailSecurity::Tls, "tls"},
}};

}  // namespace

std::string_view MailSecurityName(MailSecurity security) {
  for (const auto& [value, name] : kNames) {
    if (value == security) return name;
  }
  // A value outside the table has an empty name.
  return {};
}

std::optional<MailSecurity> ParseMailSecurity(std::string_view name) {
  for (const auto& [value, spelled] : kNames) {
    if (spelled == name) return value;
  }
  return std::nullopt;
}
