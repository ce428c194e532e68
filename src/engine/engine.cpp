#include "engine/engine.h"

namespace kelodv {

DVEngine::DVEngine(std::int32_t s) : system(s) {}
DVEngine::~DVEngine() = default;
int DVEngine::makeReady() {
  return kStatusNotReady;
}
int DVEngine::setDecodeRowBytes(std::int32_t r) {
  return r;
}
int DVEngine::setEncodeRowBytes(std::int32_t r) {
  return r;
}
int DVEngine::setDecodeFieldGap(std::int32_t n) {
  return n;
}
int DVEngine::setEncodeFieldGap(std::int32_t n) {
  return n;
}
void DVEngine::setSystem(std::int32_t) {}
int DVEngine::setEncodeRate(std::int32_t r) {
  return r;
}
void DVEngine::recomputeDecodeFormat() {}
void DVEngine::recomputeDecodeOutput() {}
void DVEngine::recomputeEncodeFormat() {}
void DVEngine::recomputeEncodeInput() {}
void DVEngine::applyDecodeColor() {}
void DVEngine::applyEncodeColor() {}
int DVEngine::rebuildTemplate() {
  return kStatusNoMemory;
}
bool DVEngine::templateMatches() const {
  return false;
}

}  // namespace kelodv
