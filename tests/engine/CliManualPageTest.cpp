#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "CliProcess.h"

// The manual page and --help tell of the same commands with the same options,
// so that neither can fall behind the other.
namespace {

using Commands = std::map<std::string, std::set<std::string>>;  // command, its options

// Each "--word" of the text, a word of lower-case letters and hyphens.
std::set<std::string> OptionsIn(const std::string& text) {
  auto isOptionChar = [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; };
  std::set<std::string> options;
  for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at)) {
    std::size_t end = at + 2;
    if (end < text.size() && text[end] >= 'a' && text[end] <= 'z') {
      while (end < text.size() && isOptionChar(text[end])) ++end;
      options.insert(text.substr(at, end - at));
    }
    at = end;
  }
  return options;
}

// A line of the page as it reads: hyphens unescaped, font changes gone.
std::string Plain(const std::string& line) {
  std::string plain;
  for (std::size_t at = 0; at < line.size(); ++at) {
    const bool escape = line[at] == '\\' && at + 1 < line.size();
    if (escape && line[at + 1] == 'f' && at + 2 < line.size()) {
      at += 2;  // a font change: \fB, \fI, \fP, \fR
    } else if (escape && line[at + 1] == '-') {
      plain += '-';
      ++at;
    } else {
      plain += line[at];
    }
  }
  return plain;
}

std::string FirstWord(const std::string& text) { return text.substr(0, text.find(' ')); }

// "Commands:" lists each command indented by two, its text by eight, up to
// the first line that is not indented.
Commands HelpCommands(const std::string& help) {
  Commands commands;
  std::istringstream lines(help);
  std::string line;
  while (std::getline(lines, line) && line != "Commands:") {
  }
  std::string command;
  while (std::getline(lines, line) && (line.empty() || line[0] == ' ')) {
    if (line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ') {
      command = FirstWord(line.substr(2));
      commands[command];
    }
    if (!command.empty()) commands[command].merge(OptionsIn(line));
  }
  return commands;
}

struct ManualPage {
  Commands commands;               // COMMANDS: each .TP entry up to the next
  std::set<std::string> synopsis;  // SYNOPSIS: the word after each program name
};

ManualPage ReadManualPage(const std::string& path) {
  ManualPage page;
  std::ifstream in(path);
  std::string section;
  std::string command;
  bool entryStarts = false;
  bool afterName = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".SH ", 0) == 0) {
      section = line.substr(4);
      command.clear();
      continue;
    }
    const std::string plain = Plain(line);
    if (section == "SYNOPSIS") {
      if (afterName && plain.rfind(".B ", 0) == 0) page.synopsis.insert(FirstWord(plain.substr(3)));
      afterName = plain == ".B quillcourier-cli";
    }
    if (section != "COMMANDS") continue;
    if (line == ".TP") {
      entryStarts = true;
      continue;
    }
    if (entryStarts && plain.rfind(".B ", 0) == 0) {
      command = FirstWord(plain.substr(3));
      page.commands[command];
    }
    entryStarts = false;
    if (!command.empty()) page.commands[command].merge(OptionsIn(plain));
  }
  return page;
}

TEST(CliManualPageTest, TellsOfTheCommandsAndOptionsThatHelpGives) {
  TempFolder folder;
  std::string help;
  ASSERT_EQ(RunCli(folder.Path(), {"--help"}, "", &help), 0);
  Commands fromHelp = HelpCommands(help);
  ASSERT_GE(fromHelp.size(), 10u) << help;
  ASSERT_TRUE(fromHelp["setup"].contains("--ca-file")) << help;

  ManualPage page = ReadManualPage(QC_CLI_MANUAL_PAGE);
  // The page has an entry for --help itself, which the help text is.
  ASSERT_EQ(page.commands.erase("--help"), 1u) << QC_CLI_MANUAL_PAGE;
  ASSERT_EQ(page.synopsis.erase("--help"), 1u);
  EXPECT_EQ(page.commands, fromHelp);
  std::set<std::string> names;
  for (const auto& [name, options] : fromHelp) names.insert(name);
  EXPECT_EQ(page.synopsis, names);
}

}  // namespace
