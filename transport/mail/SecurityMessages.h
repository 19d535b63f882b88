#pragma once

#include <string>
#include <string_view>

#include "TlsLayer.h"

// The Shift_JIS texts of the failures that protect the account. `protocol` is
// "SMTP" or "POP3", `server` the name as the user gave it.

// A TLS session that could not be set up or broke; `caFile` is the extra CA
// file of the settings, named when it cannot be read.
std::string TlsFailureText(std::string_view protocol, const std::string& server,
                           const std::string& caFile, const TlsProblem& problem);
// The server did not agree to `command` (STARTTLS or STLS).
std::string NoStartTlsText(std::string_view protocol, const std::string& server,
                           std::string_view command);
// The server took neither AUTH PLAIN nor AUTH LOGIN.
std::string NoCommonAuthText(const std::string& server);
// The server wants a login or TLS before it takes a mail (reply 530).
std::string AuthRequiredText(const std::string& server);
// The user name or the password was refused.
std::string LoginRefusedText(std::string_view protocol);
