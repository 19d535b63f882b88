#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// A sub-command with its "--name value" options and its other arguments, as typed (UTF-8).
struct CliArguments {
  std::string command;
  std::map<std::string, std::string> options;
  std::vector<std::string> operands;

  std::optional<std::string> Option(const std::string& name) const;
};

// Parses argv; `error` says what is wrong when it returns nothing. Every option takes a value.
std::optional<CliArguments> ParseCliArguments(const std::vector<std::string>& args,
                                              std::string& error);
