#include "pipeline.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace kelodv::tool {

int defaultThreadCount() {
#if defined(__linux__)
  // The cores this process may run on (taskset, container limits), not all
  // the machine has.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return std::min(n, 256);
  }
#endif
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(std::min(n, 256u));
}

}  // namespace kelodv::tool
