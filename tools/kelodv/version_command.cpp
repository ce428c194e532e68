// kelodv version / --version.
#include <cstdio>

#include "commands.h"
#include "kelodv/version.h"
#include "options.h"

namespace kelodv::tool {

int runVersion(const std::vector<std::string>& args) {
  // Only the global --cpu, which main hands to every command, may come along.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--cpu") {
      ++i;
    } else if (args[i].rfind("--cpu=", 0) != 0) {
      return usageError("version", "version takes no arguments");
    }
  }
  // The tool's own version, and the library's as it reports itself.
  std::printf("kelodv %s (library %s)\n", KELODV_VERSION_STRING, kelodv_version_string());
  return kExitOk;
}

}  // namespace kelodv::tool
