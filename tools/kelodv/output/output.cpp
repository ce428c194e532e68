#include "output/output.h"

namespace kelodv::tool {
namespace {

constexpr OutputKind kKinds[] = {
    {"y4m", false, makeY4mWriter},   {"png", true, makePngWriter},
    {"argb", true, makeArgbWriter},  {"bgra", true, makeBgraWriter},
    {"uyvy", false, makeUyvyWriter}, {"yuy2", false, makeYuy2Writer},
    {"null", false, makeNullWriter},
};

}  // namespace

const OutputKind* findOutputKind(const std::string& name) {
  for (const OutputKind& k : kKinds) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

std::string outputKindList() {
  std::string list;
  constexpr std::size_t n = std::size(kKinds);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) list += i + 1 == n ? " or " : ", ";
    list += kKinds[i].name;
  }
  return list;
}

}  // namespace kelodv::tool
