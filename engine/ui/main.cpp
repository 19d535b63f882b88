/*
 * Settles help and the start folder before the application object exists, then hands over to its
 * event loop. The folder must be current first, so that whatever the application opens by relative
 * path is found there.
 */
#include <cstdio>

#include "CQuillcourierApp.h"
#include "WindowOptions.h"

int main(int argc, char** argv) {
  // Before the application object, which needs a display.
  const WindowOptions options = ReadWindowOptions(argc, argv);
  // Help wins over --home: nothing is created when both are given.
  if (options.help) {
    std::fputs(kWindowHelp, stdout);
    return 0;
  }
  std::string error;
  if (options.home && !EnterHomeStartFolder(error)) {
    std::fprintf(stderr, "quillcourier: cannot work in %s\n", error.c_str());
    return 1;
  }
  CQuillcourierApp app(argc, argv);
  return app.Run();
}
