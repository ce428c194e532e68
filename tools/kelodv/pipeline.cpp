#include "pipeline.h"

namespace kelodv::tool {

int defaultThreadCount() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace kelodv::tool
