/*
 * Checks what the built library shows to its users. The first test lists the exported symbols with
 * nm and accepts only members of Dom and DomError and the type data of DomError; the second
 * catches a DomError thrown inside the library. NODELEAF_LIBRARY has to be defined by the build as
 * a string literal with the library's path.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "nodeleaf/Dom.h"

namespace {

// The standard output of a command.
std::string RunCommand(const std::string& command) {
  std::string output;
  std::FILE* pipe = popen(command.c_str(), "r");
  // The empty result is caught later, by the check that names is not empty.
  if (pipe == nullptr) return output;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return output;
}

// Demangled names of the symbols the library defines for others.
std::set<std::string> ExportedSymbols() {
  std::istringstream lines(RunCommand("nm -DC --defined-only '" NODELEAF_LIBRARY "'"));
  std::set<std::string> names;
  std::string line;
  while (std::getline(lines, line)) {
    // "<address> <type> <name>"
    std::size_t type = line.find(' ');
    // In "00001a20 T Dom::Save(char const*)" the first blank is at 8, and skipping it, the type
    // letter and the next blank puts the name at 11.
    if (type != std::string::npos && type + 3 <= line.size()) names.insert(line.substr(type + 3));
  }
  return names;
}

TEST(NodeleafExports, OnlyDomAndItsErrorLeaveTheLibrary) {
  const std::set<std::string> names = ExportedSymbols();
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const bool ours = name.rfind("Dom::", 0) == 0 || name.rfind("DomError::", 0) == 0 ||
                      name == "typeinfo for DomError" || name == "typeinfo name for DomError" ||
                      name == "vtable for DomError";
    EXPECT_TRUE(ours);
  }
  // The members the program calls, and what a catch of DomError needs.
  for (const char* wanted :
       {"Dom::Dom(char const*)", "Dom::~Dom()", "Dom::GetCount(char const*) const",
        "Dom::GetText[abi:cxx11](char const*, int) const",
        "Dom::SetText(char const*, char const*, int)",
        "Dom::GetAttribute[abi:cxx11](char const*, char const*, int) const",
        "Dom::SetAttribute(char const*, char const*, char const*, int)",
        "Dom::AddNode(char const*, char const*, int)", "Dom::Save(char const*)",
        "Dom::Load(char const*)", "typeinfo for DomError"}) {
    EXPECT_EQ(names.count(wanted), 1u) << wanted;
  }
}

TEST(NodeleafExports, TheErrorTypeIsCaughtAcrossTheLibraryBoundary) {
  Dom dom;
  ASSERT_EQ(dom.AddNode("/", "a", 0), 1);
  // With b as its first child, a has an element where GetText expects a value, which raises the
  // error.
  ASSERT_EQ(dom.AddNode("a", "b", 0), 1);
  EXPECT_THROW(dom.GetText("a", 0), DomError);
}

}  // namespace
