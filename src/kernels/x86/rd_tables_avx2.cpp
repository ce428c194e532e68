// Mirrors rdBlockTablesReference (segment/encode/rd_tables.cpp) as the SSE2
// routine does, sixteen lanes at a time.
#include "kernels/x86/rd_tables_avx2.h"
#include "kernels/x86/kernels_x86.h"

namespace kelodv {

void rdBlockTablesAvx2(const std::int16_t* coefficients, std::int32_t mode,
                       std::int32_t fractionBits, const std::uint16_t offset[kRdShifts],
                       const RdTableSetup* setup, RdBlockTables* t) {
  rdBlockTablesAvx2With(coefficients, mode, fractionBits, offset, setup, t,
                        rd::scalarAreaCodes(setup),
                        [&](const rd::AreaCodes& codes) { gatheredRates(setup, codes, t); });
}

}  // namespace kelodv
