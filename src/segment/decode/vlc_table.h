// The DV AC coefficient code: its text rows, the parsed table, and the
// decoder and encoder lookup tables derived from it once per process.
#pragma once

#include <cstdint>

#include "common/allocation.h"
#include "segment/decode/quant_tables.h"

namespace kelodv {

enum VlcRowKind : std::int32_t {
  kVlcSign = 2,        // "s": one sign bit follows
  kVlcAmpEscape = 3,   // "amp": 8-bit amplitude and a sign follow
  kVlcRunEscape = 4,   // "run": 6-bit run follows
  kVlcZeroRun = 5,     // "z": nothing follows, amplitude 0
  kVlcEndOfBlock = 6,  // "EOB"
};

struct VlcRow {
  char code[20];  // code text followed by the end marker 'e'
  std::int32_t amplitude;
  std::int32_t run;
  std::int32_t kind;
};

inline constexpr int kVlcTextRows = 94;
inline constexpr int kVlcRows = 95;
extern const char* const VlcTextRows[kVlcTextRows];

class VLCTable : public HookedAllocation {
 public:
  VLCTable();
  std::int32_t maxRunForAmplitude[25];
  VlcRow rows[kVlcRows];
  // Copies row `index`; false for an index outside 0..94.
  bool getVlcRow(int index, VlcRow* out) const;
};

// Parses the text rows into table->rows. Returns true when it failed.
bool parseVlcRows(VLCTable* table);
// Same, over caller-supplied rows (tests feed malformed rows through this).
bool parseVlcRowsFrom(VLCTable* table, const char* const* rows, int count);

// Decoder tables. Portable entry: byte 0 = run * 16 + length (sign included),
// byte 1 = signed amplitude, 127 marking end of block.
struct VlcEntry {
  std::uint8_t runLength;
  std::int8_t amplitude;
};
// Fast entry: length, run, signed 16-bit amplitude (end of block: 4, 96, 127).
struct VlcFastEntry {
  std::uint8_t length;
  std::uint8_t run;
  std::int16_t amplitude;
};
static_assert(sizeof(VlcEntry) == 2 && sizeof(VlcFastEntry) == 4);
inline constexpr int kVlcPrimaryEntries = 480;
inline constexpr int kVlcSecondaryEntries = 384;
inline constexpr std::int8_t kVlcEndOfBlockMark = 127;
// Pushes the fast decoder's coefficient index past 63 on end of block.
inline constexpr int kVlcFastEndOfBlockRun = 96;
extern VlcEntry VlcPrimaryTable[kVlcPrimaryEntries];
extern VlcEntry VlcSecondaryTable[kVlcSecondaryEntries];
extern VlcFastEntry VlcPrimaryTableFast[kVlcPrimaryEntries];
extern VlcFastEntry VlcSecondaryTableFast[kVlcSecondaryEntries];
// One lookup on the top kVlcLookupBits bits of the stream, for every code that
// fits them: its length, run + 1 (kVlcFastEndOfBlockRun + 1 on end of block)
// and signed amplitude, each read by a load of its own. The longer codes
// read an entry whose step, kVlcLookupLonger, pushes any index past 63, so
// the decoder's one exit test also catches them.
struct VlcLookupEntry {
  std::uint8_t length;
  std::uint8_t step;  // run + 1
  std::int16_t amplitude;
};
inline constexpr int kVlcLookupBits = 12;
inline constexpr std::uint8_t kVlcLookupLonger = 0xFF;
extern VlcLookupEntry VlcLookupFast[1 << kVlcLookupBits];
// Up to two codes per lookup, for the home areas: the first code as above,
// and the code after it when that one also fits the index, is not an end of
// block and fits the lookup; else step2 is 0 and amplitude2 repeats the
// first amplitude, so that storing both writes one coefficient.
struct VlcPairEntry {
  std::uint8_t length;  // of both codes
  std::uint8_t step1;
  std::uint8_t step2;
  std::uint8_t lowShift;  // 64 - length: brings the next bits up from a window's low half
  std::int16_t amplitude1;
  std::int16_t amplitude2;
};
static_assert(sizeof(VlcPairEntry) == 8);
extern VlcPairEntry VlcPairFast[1 << kVlcLookupBits];
// 1 << DequantShiftTable[t][k] in 16 bits: the fast decoder stores raw
// amplitudes and dequantises each block with one multiply per coefficient,
// which keeps the same low 16 bits as the shift.
extern std::uint16_t DequantScaleFast[kQuantTables][64];

// Encoder tables.
struct VlcCode {
  std::uint32_t bits;
  std::int32_t length;
};
extern VlcCode VlcCodeList[190];
extern std::int32_t VlcCodeIndex[16][25];
extern std::int32_t VlcPackedCode[16][32];  // (length << 16) | bits, sign bit 0 included
extern std::uint8_t VlcCodeLength[16][25];
extern std::int16_t VlcMaxRun[256];

extern VLCTable* GlobalVlcTable;

// 0 on success or when already built; -1 on failure.
int buildVlcTables();
void freeVlcTables();
bool vlcTablesBuilt();

}  // namespace kelodv
