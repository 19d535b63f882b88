/*
 * Sorts the arguments in one pass: a "--name" takes the next argument whatever it looks like, the
 * first other one is the command and the rest are operands.
 */
#include "CliArguments.h"

std::optional<std::string> CliArguments::Option(const std::string& name) const {
  auto found = options.find(name);
  if (found == options.end()) return std::nullopt;
  return found->second;
}

std::optional<CliArguments> ParseCliArguments(const std::vector<std::string>& args,
                                              std::string& error) {
  CliArguments parsed;
  bool onlyOperands = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // After a bare "--", "--x" is an operand rather than an option waiting for a value.
    if (!onlyOperands && arg == "--") {
      onlyOperands = true;
    } else if (!onlyOperands && arg.size() > 2 && arg.compare(0, 2, "--") == 0 && arg != "--help") {
      if (i + 1 == args.size()) {
        error = "option " + arg + " needs a value";
        return std::nullopt;
      }
      // A repeated option keeps its last value; `++i` steps over the value taken.
      parsed.options[arg.substr(2)] = args[++i];
    } else if (parsed.command.empty()) {
      parsed.command = arg;
    } else {
      parsed.operands.push_back(arg);
    }
  }
  if (parsed.command.empty()) {
    error = "no command given";
    return std::nullopt;
  }
  return parsed;
}
