// Loads for bench/machine_bound.sh: one copy's share of a machine that runs
// several at once. Prints the wall time of the loop in nanoseconds.
//   machine_load compute ITERATIONS        dependent integer arithmetic, no memory
//   machine_load write BYTES FRAMES [BUFFERS]
//       writes BYTES per frame with ordinary stores, cycling over BUFFERS
//       buffers (default 1), as a decoder writes its pictures
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::uint64_t compute(long iterations) {
  std::uint64_t x = 88172645463325252ull, sum = 0;
  for (long i = 0; i < iterations; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    sum += x * 0x9E3779B97F4A7C15ull;
  }
  return sum;
}

std::uint64_t write(long bytes, long frames, long buffers) {
  std::vector<std::vector<std::uint64_t>> pictures(static_cast<std::size_t>(buffers));
  const auto words = static_cast<std::size_t>(bytes / 8);
  for (auto& p : pictures) p.assign(words, 0);
  std::uint64_t sum = 0;
  for (long f = 0; f < frames; ++f) {
    std::uint64_t* out = pictures[static_cast<std::size_t>(f % buffers)].data();
    const auto seed = static_cast<std::uint64_t>(f) * 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < words; ++i) out[i] = seed + i * 0x0001000100010001ull;
    sum += out[static_cast<std::size_t>(f) % words];
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: machine_load compute N | write BYTES FRAMES [BUFFERS]\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t result = 0;
  if (std::strcmp(argv[1], "compute") == 0) {
    result = compute(std::atol(argv[2]));
  } else if (std::strcmp(argv[1], "write") == 0 && argc >= 4) {
    const long buffers = argc > 4 ? std::atol(argv[4]) : 1;
    if (std::atol(argv[2]) < 8 || buffers < 1) return 2;
    result = write(std::atol(argv[2]), std::atol(argv[3]), buffers);
  } else {
    return 2;
  }
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  // The result keeps the loop; printed where no one reads it.
  std::printf("%lld\n", static_cast<long long>(ns));
  std::fprintf(stderr, "%llu\n", static_cast<unsigned long long>(result & 1));
  return 0;
}
