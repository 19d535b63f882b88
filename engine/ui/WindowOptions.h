#pragma once

#include <string>

// The window program's own options; everything else on its command line is Qt's.
struct WindowOptions {
  bool help = false;
  // Work in the home folder's Quillcourier folder instead of the current one.
  bool home = false;
};

WindowOptions ReadWindowOptions(int argc, char** argv);

// What --help prints.
extern const char* const kWindowHelp;

// The program's own folder in the user's home: ~/Quillcourier (UTF-8).
std::string HomeStartFolder();

// Makes HomeStartFolder when it is missing and makes it the current folder, so
// that the start folder, recorded later, is it; false with `error` set when it cannot.
bool EnterHomeStartFolder(std::string& error);
