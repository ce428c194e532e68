#include "segment/decode/vlc_table.h"

#include <cstdio>
#include <cstring>

#include "segment/decode/quant_tables.h"

namespace kelodv {

// The DV AC coefficient code: run, amplitude, code word without its sign bit,
// and what follows the code word. The order fixes the row indices and the
// order in which the derived tables are written.
const char* const VlcTextRows[kVlcTextRows] = {
    "0 1 00 s",
    "0 2 010 s",
    "1 1 0111 s",
    "0 3 1000 s",
    "0 4 1001 s",
    "2 1 10100 s",
    "1 2 10101 s",
    "0 5 10110 s",
    "0 6 10111 s",
    "3 1 110000 s",
    "4 1 110001 s",
    "0 7 110010 s",
    "0 8 110011 s",
    "5 1 1101000 s",
    "6 1 1101001 s",
    "2 2 1101010 s",
    "1 3 1101011 s",
    "1 4 1101100 s",
    "0 9 1101101 s",
    "0 10 1101110 s",
    "0 11 1101111 s",
    "7 1 11100000 s",
    "8 1 11100001 s",
    "9 1 11100010 s",
    "10 1 11100011 s",
    "3 2 11100100 s",
    "4 2 11100101 s",
    "2 3 11100110 s",
    "1 5 11100111 s",
    "1 6 11101000 s",
    "1 7 11101001 s",
    "0 12 11101010 s",
    "0 13 11101011 s",
    "0 14 11101100 s",
    "0 15 11101101 s",
    "0 16 11101110 s",
    "0 17 11101111 s",
    "11 1 111100000 s",
    "12 1 111100001 s",
    "13 1 111100010 s",
    "14 1 111100011 s",
    "5 2 111100100 s",
    "6 2 111100101 s",
    "3 3 111100110 s",
    "4 3 111100111 s",
    "2 4 111101000 s",
    "2 5 111101001 s",
    "1 8 111101010 s",
    "0 18 111101011 s",
    "0 19 111101100 s",
    "0 20 111101101 s",
    "0 21 111101110 s",
    "0 22 111101111 s",
    "5 3 1111100000 s",
    "3 4 1111100001 s",
    "3 5 1111100010 s",
    "2 6 1111100011 s",
    "1 9 1111100100 s",
    "1 10 1111100101 s",
    "1 11 1111100110 s",
    "0 0 11111001110 z",
    "1 0 11111001111 z",
    "6 3 11111010000 s",
    "4 4 11111010001 s",
    "3 6 11111010010 s",
    "1 12 11111010011 s",
    "1 13 11111010100 s",
    "1 14 11111010101 s",
    "2 0 111110101100 z",
    "3 0 111110101101 z",
    "4 0 111110101110 z",
    "5 0 111110101111 z",
    "7 2 111110110000 s",
    "8 2 111110110001 s",
    "9 2 111110110010 s",
    "10 2 111110110011 s",
    "7 3 111110110100 s",
    "8 3 111110110101 s",
    "4 5 111110110110 s",
    "3 7 111110110111 s",
    "2 7 111110111000 s",
    "2 8 111110111001 s",
    "2 9 111110111010 s",
    "2 10 111110111011 s",
    "2 11 111110111100 s",
    "1 15 111110111101 s",
    "1 16 111110111110 s",
    "1 17 111110111111 s",
    "6 0 1111110000110 z",
    "7 0 1111110000111 z",
    "-1 0 1111110 run",
    "0 23 111111100010111 s",
    "0 24 111111100011000 s",
    "0 -1 1111111 amp",
};

VlcEntry VlcPrimaryTable[kVlcPrimaryEntries];
VlcEntry VlcSecondaryTable[kVlcSecondaryEntries];
VlcFastEntry VlcPrimaryTableFast[kVlcPrimaryEntries];
VlcFastEntry VlcSecondaryTableFast[kVlcSecondaryEntries];
VlcLookupEntry VlcLookupFast[1 << kVlcLookupBits];
VlcPairEntry VlcPairFast[1 << kVlcLookupBits];
std::uint16_t DequantScaleFast[kQuantTables][64];

VlcCode VlcCodeList[190];
std::int32_t VlcCodeIndex[16][25];
std::int32_t VlcPackedCode[16][32];
std::uint8_t VlcCodeLength[16][25];
std::int16_t VlcMaxRun[256];

VLCTable* GlobalVlcTable = nullptr;

namespace {

bool tablesBuilt = false;

// Longest code text that fits VlcRow::code with its end marker and NUL.
constexpr int kMaxCodeText = static_cast<int>(sizeof(VlcRow::code)) - 2;
constexpr int kEndOfBlockMarkRun = 254;
constexpr int kFastEndOfBlockLength = 4;
constexpr int kRunEscapeLength = 13;
constexpr int kCodeListEntries = static_cast<int>(sizeof(VlcCodeList) / sizeof(VlcCodeList[0]));

// Codes starting 1111 go to the secondary table.
constexpr std::uint32_t kSecondaryPrefix = 240;
// Rows 89/90 (runs 6, 7) and 92/93 (amplitudes 23, 24) duplicate what the
// escapes decode; the decoder tables leave them out.
constexpr std::uint32_t kFirstDuplicateZeroRun = 8070;
constexpr std::uint32_t kFirstDuplicateSign = 32535;

int kindFromWord(char first) {
  switch (first) {
    case 's':
      return kVlcSign;
    case 'a':
      return kVlcAmpEscape;
    case 'r':
      return kVlcRunEscape;
    case 'z':
      return kVlcZeroRun;
    case 'E':
      return kVlcEndOfBlock;
    default:
      return 0;
  }
}

bool storeRow(VlcRow* row, int run, int amplitude, const char* code, const char* kindWord) {
  const std::size_t length = std::strlen(code);
  if (length > static_cast<std::size_t>(kMaxCodeText)) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (code[i] != '0' && code[i] != '1') return false;
  }
  const int kind = kindFromWord(kindWord[0]);
  if (kind == 0) return false;
  std::snprintf(row->code, sizeof(row->code), "%se", code);
  row->amplitude = amplitude;
  row->run = run;
  row->kind = kind;
  return true;
}

// Value and bit count of a stored code text (up to its end marker).
void codeValue(const VlcRow& row, std::uint32_t* value, int* length) {
  std::uint32_t v = 0;
  int n = 0;
  while (row.code[n] == '0' || row.code[n] == '1')
    v = (v << 1) | static_cast<std::uint32_t>(row.code[n++] - '0');
  *value = v;
  *length = n;
}

void setEntries(VlcEntry* table, VlcFastEntry* fast, int size, std::uint32_t start, int count,
                int run, int amplitude, int length) {
  if (count <= 0 || start + static_cast<std::uint32_t>(count) > static_cast<std::uint32_t>(size))
    return;
  const VlcEntry entry{static_cast<std::uint8_t>((run * 16 + length) & 0xFF),
                       static_cast<std::int8_t>(amplitude)};
  const VlcFastEntry fastEntry{static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(run),
                               static_cast<std::int16_t>(amplitude)};
  for (int i = 0; i < count; ++i) {
    table[start + i] = entry;
    fast[start + i] = fastEntry;
  }
}

void buildDecoderTables(const VLCTable& vlc) {
  std::memset(VlcPrimaryTable, 0, sizeof(VlcPrimaryTable));
  std::memset(VlcSecondaryTable, 0, sizeof(VlcSecondaryTable));
  std::memset(VlcPrimaryTableFast, 0, sizeof(VlcPrimaryTableFast));
  std::memset(VlcSecondaryTableFast, 0, sizeof(VlcSecondaryTableFast));
  for (const VlcRow& row : vlc.rows) {
    std::uint32_t v;
    int n;
    codeValue(row, &v, &n);
    if (v < kSecondaryPrefix) {
      // Primary index: the next 9 bits of the stream.
      if (n > 9) continue;
      const std::uint32_t start = v << (9 - n);
      if (row.kind == kVlcSign && n <= 8) {
        const int half = 1 << (8 - n);
        setEntries(VlcPrimaryTable, VlcPrimaryTableFast, kVlcPrimaryEntries, start, half, row.run,
                   row.amplitude, n + 1);
        setEntries(VlcPrimaryTable, VlcPrimaryTableFast, kVlcPrimaryEntries, start + half, half,
                   row.run, -row.amplitude, n + 1);
      } else if (row.kind == kVlcEndOfBlock) {
        const int count = 1 << (9 - n);
        setEntries(VlcPrimaryTable, VlcPrimaryTableFast, kVlcPrimaryEntries, start, count,
                   kEndOfBlockMarkRun, kVlcEndOfBlockMark, n);
        for (int i = 0; i < count; ++i) {
          VlcPrimaryTableFast[start + i] =
              VlcFastEntry{kFastEndOfBlockLength, kVlcFastEndOfBlockRun, kVlcEndOfBlockMark};
        }
      }
      continue;
    }
    // Secondary index: the 9 bits after the 1111 prefix.
    if (n <= 4 || n > 13) continue;
    const std::uint32_t u = v & ((1u << (n - 4)) - 1);
    const std::uint32_t start = u << (13 - n);
    if (row.kind == kVlcSign && v < kFirstDuplicateSign && n <= 12) {
      const int half = 1 << (12 - n);
      setEntries(VlcSecondaryTable, VlcSecondaryTableFast, kVlcSecondaryEntries, start, half,
                 row.run, row.amplitude, n + 1);
      setEntries(VlcSecondaryTable, VlcSecondaryTableFast, kVlcSecondaryEntries, start + half, half,
                 row.run, -row.amplitude, n + 1);
    } else if (row.kind == kVlcZeroRun && v < kFirstDuplicateZeroRun) {
      setEntries(VlcSecondaryTable, VlcSecondaryTableFast, kVlcSecondaryEntries, start,
                 1 << (13 - n), row.run, 0, n);
    }
  }
}

// From the two fast tables: a code of at most kVlcLookupBits bits has one
// entry for all the bits after it.
void buildLookupTable() {
  constexpr int kShift = 16 - kVlcLookupBits;
  for (std::uint32_t i = 0; i < (1u << kVlcLookupBits); ++i) {
    const std::uint32_t top16 = i << kShift;
    VlcFastEntry e{0, 0, 0};
    if (top16 < 0xF000) {
      e = VlcPrimaryTableFast[top16 >> 7];
    } else if (top16 < 0xFC00) {
      e = VlcSecondaryTableFast[(top16 >> 3) & 0x1FF];
    } else if (top16 < 0xFE00 && kRunEscapeLength <= kVlcLookupBits) {
      e = {kRunEscapeLength, static_cast<std::uint8_t>((top16 >> 3) & 0x3F), 0};
    }
    if (e.length == 0 || e.length > kVlcLookupBits) {
      VlcLookupFast[i] = {0, kVlcLookupLonger, 0};
      continue;
    }
    VlcLookupFast[i] = {e.length, static_cast<std::uint8_t>(e.run + 1), e.amplitude};
  }
  constexpr std::uint32_t kMask = (1u << kVlcLookupBits) - 1;
  for (std::uint32_t i = 0; i <= kMask; ++i) {
    const VlcLookupEntry first = VlcLookupFast[i];
    VlcPairEntry pair{first.length, first.step, 0, 0, first.amplitude, first.amplitude};
    const bool takesSecond =
        first.step != kVlcLookupLonger && first.step != kVlcFastEndOfBlockRun + 1;
    if (takesSecond) {
      // The bits after the first code; a code within them does not depend on
      // the zeros shifted in.
      const VlcLookupEntry second = VlcLookupFast[(i << first.length) & kMask];
      if (second.step != kVlcLookupLonger && second.step != kVlcFastEndOfBlockRun + 1 &&
          first.length + second.length <= kVlcLookupBits) {
        pair.length = static_cast<std::uint8_t>(first.length + second.length);
        pair.step2 = second.step;
        pair.amplitude2 = second.amplitude;
      }
    }
    pair.lowShift = static_cast<std::uint8_t>(64 - pair.length);
    VlcPairFast[i] = pair;
  }
  for (int t = 0; t < kQuantTables; ++t) {
    for (int k = 0; k < 64; ++k) {
      const int shift = DequantShiftTable[t][k];
      DequantScaleFast[t][k] = static_cast<std::uint16_t>(shift < 16 ? 1u << shift : 0u);
    }
  }
}

void buildEncoderTables(const VLCTable& vlc) {
  for (VlcCode& code : VlcCodeList) code = VlcCode{0, -1};
  for (auto& runRow : VlcCodeIndex) {
    for (std::int32_t& index : runRow) index = -1;
  }
  std::memset(VlcPackedCode, 0, sizeof(VlcPackedCode));
  std::memset(VlcCodeLength, 255, sizeof(VlcCodeLength));

  int p = 0;
  for (const VlcRow& row : vlc.rows) {
    if (row.kind != kVlcSign && row.kind != kVlcZeroRun) continue;
    if (row.run < 0 || row.run >= 16 || row.amplitude < 0 || row.amplitude >= 25) continue;
    std::uint32_t v;
    int n;
    codeValue(row, &v, &n);
    const int r = row.run;
    const int a = row.amplitude;
    if (row.kind == kVlcSign) {
      if (p + 2 > kCodeListEntries) continue;
      VlcCodeList[p] = VlcCode{v << 1, n + 1};
      VlcCodeList[p + 1] = VlcCode{(v << 1) | 1, n + 1};
      VlcCodeIndex[r][a] = p;
      VlcPackedCode[r][a] =
          static_cast<std::int32_t>((static_cast<std::uint32_t>(n + 1) << 16) | (v << 1));
      VlcCodeLength[r][a] = static_cast<std::uint8_t>(n + 1);
      p += 2;
    } else {
      if (p + 1 > kCodeListEntries) continue;
      VlcCodeList[p] = VlcCode{v, n};
      VlcCodeIndex[r][a] = p;
      VlcPackedCode[r][a] = static_cast<std::int32_t>((static_cast<std::uint32_t>(n) << 16) | v);
      VlcCodeLength[r][a] = static_cast<std::uint8_t>(n);
      p += 1;
    }
  }

  // Pairs without a code of their own: long zero runs take the run escape;
  // the rest cost a zero run code followed by the amplitude with run 0.
  for (int r = 0; r < 16; ++r) {
    for (int a = 0; a < 25; ++a) {
      if (r > 5 && a == 0) VlcCodeLength[r][a] = kRunEscapeLength;
      if (VlcCodeLength[r][a] == 255 && r > 0) {
        VlcCodeLength[r][a] =
            static_cast<std::uint8_t>(VlcCodeLength[r - 1][0] + VlcCodeLength[0][a]);
      }
    }
  }

  // Amplitudes above 22 have no direct code for any run: amplitude escape.
  constexpr std::int16_t kMaxRunLow[18] = {61, 14, 10, 8, 4, 4, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1};
  for (int a = 0; a < 256; ++a) VlcMaxRun[a] = a < 18 ? kMaxRunLow[a] : a <= 22 ? 0 : -1;
}

}  // namespace

VLCTable::VLCTable()
    : maxRunForAmplitude{61, 14, 10, 8, 4, 4, 3, 3, 2, 2, 2, 2, 1,
                         1,  1,  1,  1, 1, 0, 0, 0, 0, 0, 0, 0},
      rows{} {}

bool VLCTable::getVlcRow(int index, VlcRow* out) const {
  if (index < 0 || index >= kVlcRows) return false;
  *out = rows[index];
  return true;
}

bool parseVlcRowsFrom(VLCTable* table, const char* const* rows, int count) {
  int k = 0;
  for (int i = 0; i < count; ++i) {
    int run = 0;
    int amplitude = 0;
    // Wider than any valid field, so an over-long code is seen and refused.
    char code[32] = {};
    char kindWord[8] = {};
    std::sscanf(rows[i], "%d %d %31s %7s", &run, &amplitude, code, kindWord);
    if (k >= kVlcRows || !storeRow(&table->rows[k], run, amplitude, code, kindWord)) return true;
    ++k;
    if (k == 2) {
      if (!storeRow(&table->rows[k], kEndOfBlockMarkRun, kEndOfBlockMarkRun, "0110", "EOB"))
        return true;
      ++k;
    }
  }
  return false;
}

bool parseVlcRows(VLCTable* table) {
  return parseVlcRowsFrom(table, VlcTextRows, kVlcTextRows);
}

int buildVlcTables() {
  if (tablesBuilt) return 0;
  // A table left registered by a failed parse is replaced, not leaked.
  delete GlobalVlcTable;
  GlobalVlcTable = new (std::nothrow) VLCTable;
  if (GlobalVlcTable == nullptr || parseVlcRows(GlobalVlcTable)) return -1;
  if (buildQuantTables() != 0) {
    delete GlobalVlcTable;
    GlobalVlcTable = nullptr;
    return -1;
  }
  buildEncoderTables(*GlobalVlcTable);
  buildDecoderTables(*GlobalVlcTable);
  buildLookupTable();
  tablesBuilt = true;
  return 0;
}

void freeVlcTables() {
  freeQuantTables();
  delete GlobalVlcTable;
  GlobalVlcTable = nullptr;
  tablesBuilt = false;
}

bool vlcTablesBuilt() {
  return tablesBuilt;
}

}  // namespace kelodv
