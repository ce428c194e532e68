#include "engine/engine.h"
#include "engine/frame_layout.h"
#include "kelodv/codec.h"
#include "kernels/kernel_table.h"
#include "segment/decode/vlc_table.h"

namespace kelodv {

namespace {
bool tablesReady = false;
}

int initGlobalTables() {
  if (tablesReady) return kStatusOk;
  // Runs once per process; later calls, even after a failed build, keep the
  // kernels chosen the first time.
  selectKernels();
  fillSegmentOffsetTable();
  if (buildMacroblockMaps() != 0 || buildVlcTables() != 0) {
    freeGlobalTables();
    return kStatusNoMemory;
  }
  tablesReady = true;
  return kStatusOk;
}

bool globalTablesReady() {
  return tablesReady;
}

void freeGlobalTables() {
  freeMacroblockMaps();
  freeVlcTables();
  tablesReady = false;
}

DVCodecInterface* createCodecObject(std::int32_t system) {
  if (!tablesReady || (system != kSystem525 && system != kSystem625)) return nullptr;
  DVEngine* engine = new (std::nothrow) DVEngine(system);
  if (!engine) return nullptr;
  if (engine->makeReady() != kStatusOk) {
    delete engine;
    return nullptr;
  }
  DVCodecObject* object = new (std::nothrow) DVCodecObject(engine);
  if (!object) {
    delete engine;
    return nullptr;
  }
  return object;
}

}  // namespace kelodv
