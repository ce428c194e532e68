// kelodv: the command-line tool for raw DV files.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "options.h"
#include "output_file.h"
#include "report.h"

int main(int argc, char** argv) {
  using namespace kelodv::tool;
  installOutputSignalHandlers();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(helpText(""), stderr);
    return kExitFailure;
  }
  std::string command = args[0];
  args.erase(args.begin());
  if (command == "--help" || command == "-h") return runHelp({});
  if (command != "help" && helpText(command)) {
    for (const std::string& a : args) {
      if (a == "--help" || a == "-h") return runHelp({command});
    }
  }
  if (command == "help") return runHelp(args);
  if (command == "info") return runInfo(args);
  if (command == "decode") return runDecode(args);
  if (command == "encode") return runEncode(args);
  if (command == "demo") return runDemo(args);
  reportMessage("unknown command " + command + " (see kelodv --help)");
  return kExitFailure;
}
