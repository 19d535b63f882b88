/*
 * Reads the program's own options and can move the process into its folder under the user's home.
 * Reading leaves argv as it is, so Qt can still parse it afterwards. EnterHomeStartFolder changes
 * the current folder of the whole process, and relative paths used after it resolve there.
 */
#include "WindowOptions.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

const char* const kWindowHelp = R"(Usage: quillcourier [--home] [Qt options]

Quillcourier: chat and file downloads over two mailboxes. Works in the current
folder: address.xml (settings and address book), Up (offered files) and Down
(downloads).

  --home   Work in ~/Quillcourier instead, made with Up and Down on the first
           start; the desktop's menu starts the program so.
  --help   Print this text and end.
)";

WindowOptions ReadWindowOptions(int argc, char** argv) {
  WindowOptions options;
  for (int i = 1; i < argc; ++i) {
    // Unknown arguments are passed over without an error, since they may be Qt's.
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") options.help = true;
    if (arg == "--home") options.home = true;
  }
  return options;
}

std::string HomeStartFolder() {
  const char* home = std::getenv("HOME");
  // An unset or empty HOME falls back to the user's entry in the password database, then to the
  // root folder.
  if (home == nullptr || *home == '\0') {
    const passwd* user = getpwuid(getuid());
    home = user != nullptr ? user->pw_dir : "/";
  }
  std::string folder = home;
  if (!folder.ends_with('/')) folder += '/';
  return folder + "Quillcourier";
}

bool EnterHomeStartFolder(std::string& error) {
  const std::string folder = HomeStartFolder();
  // A folder that exists already is fine. EEXIST also comes up for a plain file of that name, and
  // chdir then fails and reports it.
  if ((mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) || chdir(folder.c_str()) != 0) {
    error = folder + ": " + std::strerror(errno);
    return false;
  }
  return true;
}
