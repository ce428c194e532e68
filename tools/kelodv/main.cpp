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
  // --cpu is global: before the command name it is handed to the command,
  // which parses it with its other options.
  std::vector<std::string> global;
  while (!args.empty() && (args[0] == "--cpu" || args[0].rfind("--cpu=", 0) == 0)) {
    const std::size_t n = args[0] == "--cpu" && args.size() > 1 ? 2 : 1;
    global.insert(global.end(), args.begin(), args.begin() + n);
    args.erase(args.begin(), args.begin() + n);
  }
  if (args.empty()) {
    std::fputs(helpText(""), stderr);
    return kExitFailure;
  }
  std::string command = args[0];
  args.erase(args.begin());
  if (command != "help") args.insert(args.begin(), global.begin(), global.end());
  if (command == "--help" || command == "-h") return runHelp({});
  if (command != "help" && helpText(command)) {
    for (const std::string& a : args) {
      if (a == "--help" || a == "-h") return runHelp({command});
    }
  }
  if (command == "--version" || command == "version") return runVersion(args);
  if (command == "help") return runHelp(args);
  if (command == "info") return runInfo(args);
  if (command == "decode") return runDecode(args);
  if (command == "split") return runSplit(args);
  if (command == "encode") return runEncode(args);
  if (command == "demo") return runDemo(args);
  if (command == "kernels") return runKernels(args);
  reportMessage("unknown command " + command + " (see kelodv --help)");
  return kExitFailure;
}
