#include "kelodv/codec.h"

namespace kelodv {

namespace {
bool tablesReady = false;
}

int initGlobalTables() {
  return kStatusNoMemory;
}
bool globalTablesReady() {
  return tablesReady;
}
void freeGlobalTables() {
  tablesReady = false;
}
DVCodecInterface* createCodecObject(std::int32_t) {
  return nullptr;
}

}  // namespace kelodv
