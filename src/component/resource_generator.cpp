// Build step: writes the component's resource file.
#include <cstdio>

#include "component/registration_resources.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  auto fork = kelodv::component::buildResourceFork(kelodv::component::registrationResources());
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  bool ok = std::fwrite(fork.data(), 1, fork.size(), out) == fork.size();
  ok = std::fclose(out) == 0 && ok;
  if (!ok) std::fprintf(stderr, "%s: write failed\n", argv[1]);
  return ok ? 0 : 1;
}
