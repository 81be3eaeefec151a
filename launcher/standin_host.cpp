// The host that ships with this build in Frameworks/. It stands in for the
// application's host, which would run the application's own command-line
// code: it serves the command-line mode by naming it and the arguments it was
// given, in one line on standard output, and succeeds.
#include "host_framework.h"
#include "json_text.h"

#include <cstdio>
#include <cstring>
#include <string>

extern "C" int ElectronMain(int argc, char** argv) {
  const bool commandLine = argc >= 3 && argv && argv[1] && argv[2] &&
                           std::strcmp(argv[1], "--lctn-command") == 0 && std::strcmp(argv[2], "--") == 0;
  if (!commandLine) {
    std::fputs("this host runs only the command-line mode: start it with lctn\n", stderr);
    return 1;
  }

  std::string line = "command-line mode";
  if (bundleInfoBoolean(bundleInfoOfMainBundle(), "LSUIElement") == 1) line += " (agent application)";
  line += ", arguments: [";
  for (int i = 3; i < argc; ++i) {
    if (i > 3) line += ',';
    lctn::appendJson(line, argv[i]);
  }
  line += "]\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
