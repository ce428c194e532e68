#include <atomic>
#include <mutex>

#include "engine/engine.h"
#include "engine/frame_layout.h"
#include "kelodv/codec.h"
#include "kernels/kernel_table.h"
#include "segment/decode/vlc_table.h"

namespace kelodv {

namespace {

// Built once; every later call (the component makes one per Open and per
// band) costs one acquire load. Builders serialise on the mutex, so a build
// that ran out of memory is retried by the next caller.
std::atomic<bool> tablesReady{false};
std::mutex tablesMutex;

void freeTablesLocked() {
  tablesReady.store(false, std::memory_order_relaxed);
  freeMacroblockMaps();
  freeVlcTables();
}

}  // namespace

int initGlobalTables() {
  if (tablesReady.load(std::memory_order_acquire)) return kStatusOk;
  std::lock_guard<std::mutex> lock(tablesMutex);
  if (tablesReady.load(std::memory_order_relaxed)) return kStatusOk;
  // The kernels are chosen once per process; a retry keeps that choice.
  selectKernels();
  fillSegmentOffsetTable();
  if (buildMacroblockMaps() != 0 || buildVlcTables() != 0) {
    freeTablesLocked();
    return kStatusNoMemory;
  }
  tablesReady.store(true, std::memory_order_release);
  return kStatusOk;
}

bool globalTablesReady() {
  return tablesReady.load(std::memory_order_acquire);
}

void freeGlobalTables() {
  std::lock_guard<std::mutex> lock(tablesMutex);
  freeTablesLocked();
}

DVCodecInterface* createCodecObject(std::int32_t system) {
  if (!globalTablesReady() || (system != kSystem525 && system != kSystem625)) return nullptr;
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
