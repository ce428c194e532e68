#include "commands.h"
#include "options.h"

namespace kelodv::tool {
int runDemo(const std::vector<std::string>& args) {
  (void)args;
  return kExitFailure;
}
}  // namespace kelodv::tool
