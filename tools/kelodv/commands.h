// The tool's commands. Each takes the arguments after its name and returns
// the process exit status.
#pragma once

#include <string>
#include <vector>

namespace kelodv::tool {

int runInfo(const std::vector<std::string>& args);
int runDecode(const std::vector<std::string>& args);
int runSplit(const std::vector<std::string>& args);
int runEncode(const std::vector<std::string>& args);
int runDemo(const std::vector<std::string>& args);
int runKernels(const std::vector<std::string>& args);
int runHelp(const std::vector<std::string>& args);
// "kelodv VERSION": the tool and the library it runs with.
int runVersion(const std::vector<std::string>& args);

// The help text of a command ("" for the overview), or nullptr when there
// is no such command.
const char* helpText(const std::string& command);

// Reports a usage error and points at the command's help; returns kExitFailure.
int usageError(const std::string& command, const std::string& message);

}  // namespace kelodv::tool
