#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fputs("kelodv: no command given (see kelodv --help)\n", stderr);
  return 2;
}
