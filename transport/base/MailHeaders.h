#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Header lines a mail carries besides Date, From, To and Subject; written
// after Subject, in this order. ASCII names and values, no line breaks.
struct MailHeader {
  std::string name;
  std::string value;
  bool operator==(const MailHeader&) const = default;
};
using MailHeaders = std::vector<MailHeader>;

// The value of the first line named `name`, in any letter case.
std::optional<std::string> FindHeader(const MailHeaders& headers, std::string_view name);
