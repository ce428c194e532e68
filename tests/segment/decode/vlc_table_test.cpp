#include "segment/decode/vlc_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/allocation.h"
#include "common/test_support.h"
#include "segment/decode/quant_tables.h"

namespace kelodv {
namespace {

// Bits, most significant first, followed by filler that no code may read.
struct BitString {
  std::uint64_t bits = 0;
  int length = 0;
  void put(std::uint32_t code, int n) {
    bits = (bits << n) | code;
    length += n;
  }
  std::uint32_t window(int at, std::uint64_t filler) const {
    const std::uint64_t all = (bits << (64 - length)) | (filler >> length);
    return static_cast<std::uint32_t>((all << at) >> 32);
  }
};

struct Decoded {
  int run;
  int amplitude;
  int length;
  bool endOfBlock;
};

// One code from a 32-bit window whose top bit is the next unread bit.
Decoded decodeWindow(std::uint32_t w, bool fast) {
  if ((w >> 28) != 0xF || ((w >> 26) & 3) != 3) {
    const bool primary = (w >> 28) != 0xF;
    const int index = primary ? static_cast<int>(w >> 23) : static_cast<int>((w >> 19) & 0x1FF);
    if (fast) {
      const VlcFastEntry e = primary ? VlcPrimaryTableFast[index] : VlcSecondaryTableFast[index];
      return {e.run, e.amplitude, e.length, e.amplitude == kVlcEndOfBlockMark};
    }
    const VlcEntry e = primary ? VlcPrimaryTable[index] : VlcSecondaryTable[index];
    return {e.runLength >> 4, e.amplitude, e.runLength & 15, e.amplitude == kVlcEndOfBlockMark};
  }
  if ((w >> 25) & 1) {
    const int amplitude = static_cast<int>((w >> 17) & 0xFF);
    return {0, ((w >> 16) & 1) ? -amplitude : amplitude, 16, false};
  }
  return {static_cast<int>((w >> 19) & 0x3F), 0, 13, false};
}

constexpr std::uint32_t kRunEscape = 0x7E;  // 1111110
constexpr std::uint32_t kAmpEscape = 0x7F;  // 1111111

// What the encoder writes for `zeros` zero coefficients (a zero-run code
// stands for run + 1 of them): the row code, else the run escape.
void putZeros(BitString* s, int zeros) {
  const int run = zeros - 1;
  if (run < 16 && VlcCodeIndex[run][0] >= 0) {
    const VlcCode& c = VlcCodeList[VlcCodeIndex[run][0]];
    s->put(c.bits, c.length);
  } else {
    s->put(kRunEscape, 7);
    s->put(static_cast<std::uint32_t>(run), 6);
  }
}

// (run, amplitude) with one code, through the zero-run two-part form, or
// through the amplitude escape.
BitString encodePair(int run, int amplitude, int sign) {
  BitString s;
  if (amplitude < 25 && VlcCodeIndex[run][amplitude] >= 0) {
    const VlcCode& c = VlcCodeList[VlcCodeIndex[run][amplitude] + (amplitude > 0 ? sign : 0)];
    s.put(c.bits, c.length);
    return s;
  }
  if (amplitude == 0) {
    putZeros(&s, run + 1);
    return s;
  }
  if (run > 0) putZeros(&s, run);
  if (amplitude < 25 && VlcCodeIndex[0][amplitude] >= 0) {
    const VlcCode& c = VlcCodeList[VlcCodeIndex[0][amplitude] + sign];
    s.put(c.bits, c.length);
  } else {
    s.put(kAmpEscape, 7);
    s.put(static_cast<std::uint32_t>(amplitude), 8);
    s.put(static_cast<std::uint32_t>(sign), 1);
  }
  return s;
}

class VlcTables : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(buildVlcTables(), 0); }
};

TEST_F(VlcTables, DecoderReadsBackEveryPairTheEncoderWrites) {
  test::Rng rng(7);
  for (int run = 0; run < 16; ++run) {
    for (int amplitude = 0; amplitude < 256; ++amplitude) {
      for (int sign = 0; sign < (amplitude > 0 ? 2 : 1); ++sign) {
        const BitString s = encodePair(run, amplitude, sign);
        for (bool fast : {false, true}) {
          SCOPED_TRACE(testing::Message() << "run " << run << " amplitude " << amplitude << " sign "
                                          << sign << (fast ? " fast" : ""));
          const std::uint64_t filler = (std::uint64_t{rng.next()} << 32) | rng.next();
          // Zero coefficients, then the value that ends the pair.
          int zeros = 0;
          int value = 0;
          int at = 0;
          while (at < s.length) {
            const Decoded d = decodeWindow(s.window(at, filler), fast);
            ASSERT_FALSE(d.endOfBlock);
            ASSERT_GT(d.length, 0);
            ASSERT_EQ(value, 0) << "a code after the amplitude";
            zeros += d.amplitude == 0 ? d.run + 1 : d.run;
            value = d.amplitude;
            at += d.length;
          }
          ASSERT_EQ(at, s.length);
          EXPECT_EQ(zeros, amplitude == 0 ? run + 1 : run);
          EXPECT_EQ(value, sign ? -amplitude : amplitude);
          if (amplitude < 25) {
            EXPECT_EQ(s.length, VlcCodeLength[run][amplitude]);
          }
        }
      }
    }
  }
  // The escapes alone, over their whole range.
  for (int run = 0; run < 64; ++run) {
    BitString s;
    s.put(kRunEscape, 7);
    s.put(static_cast<std::uint32_t>(run), 6);
    const Decoded d = decodeWindow(s.window(0, ~0ull), false);
    EXPECT_EQ(d.run, run);
    EXPECT_EQ(d.amplitude, 0);
    EXPECT_EQ(d.length, 13);
  }
  for (int amplitude = 0; amplitude < 256; ++amplitude) {
    BitString s;
    s.put(kAmpEscape, 7);
    s.put(static_cast<std::uint32_t>(amplitude), 8);
    s.put(1, 1);
    const Decoded d = decodeWindow(s.window(0, 0), false);
    EXPECT_EQ(d.run, 0);
    EXPECT_EQ(d.amplitude, -amplitude);
    EXPECT_EQ(d.length, 16);
  }
}

TEST_F(VlcTables, EveryDecoderEntryIsTheCodeAtItsIndex) {
  struct Table {
    const VlcEntry* portable;
    const VlcFastEntry* fast;
    int entries;
    int prefixBits;  // the 1111 in front of a secondary index
  };
  int endOfBlock = 0;
  for (const Table& t :
       {Table{VlcPrimaryTable, VlcPrimaryTableFast, kVlcPrimaryEntries, 0},
        Table{VlcSecondaryTable, VlcSecondaryTableFast, kVlcSecondaryEntries, 4}}) {
    for (int i = 0; i < t.entries; ++i) {
      SCOPED_TRACE(testing::Message() << (t.prefixBits ? "secondary " : "primary ") << i);
      const std::uint32_t bits =
          (0xFu << 9 | static_cast<std::uint32_t>(i)) & ((1u << (9 + t.prefixBits)) - 1);
      const int indexBits = 9 + t.prefixBits;
      const VlcEntry e = t.portable[i];
      const VlcFastEntry f = t.fast[i];
      if (e.amplitude == kVlcEndOfBlockMark) {
        ASSERT_EQ(t.prefixBits, 0);
        EXPECT_EQ(e.runLength, 0xE4);
        EXPECT_TRUE(f.length == 4 && f.run == 96 && f.amplitude == 127);
        EXPECT_EQ(bits >> 5, 6u);  // 0110
        ++endOfBlock;
        EXPECT_TRUE(i >= 192 && i < 224);
        continue;
      }
      const int run = e.runLength >> 4;
      const int length = e.runLength & 15;
      EXPECT_EQ(f.run, run);
      EXPECT_EQ(f.length, length);
      EXPECT_EQ(f.amplitude, e.amplitude);
      ASSERT_TRUE(length > t.prefixBits && length <= indexBits);
      const int amplitude = e.amplitude < 0 ? -e.amplitude : e.amplitude;
      ASSERT_GE(VlcCodeIndex[run][amplitude], 0);
      const VlcCode& c = VlcCodeList[VlcCodeIndex[run][amplitude] + (e.amplitude < 0 ? 1 : 0)];
      EXPECT_EQ(c.length, length);
      EXPECT_EQ(bits >> (indexBits - length), c.bits);
    }
  }
  EXPECT_EQ(endOfBlock, 32);
  EXPECT_EQ(VlcPrimaryTable[0].runLength, 3);
  EXPECT_EQ(VlcPrimaryTable[0].amplitude, 1);
}

TEST_F(VlcTables, SingleLookupHoldsEveryCodeThatFitsItAndDefersTheRest) {
  int longer = 0;
  for (std::uint32_t i = 0; i < (1u << kVlcLookupBits); ++i) {
    SCOPED_TRACE(testing::Message() << "index " << i);
    const VlcLookupEntry e = VlcLookupFast[i];
    // The code must not depend on the bits after the index.
    for (std::uint32_t filler : {0u, ~0u >> kVlcLookupBits}) {
      const Decoded d = decodeWindow((i << (32 - kVlcLookupBits)) | filler, true);
      if (d.length > kVlcLookupBits) {
        EXPECT_TRUE(e.length == 0 && e.step == kVlcLookupLonger && e.amplitude == 0);
        continue;
      }
      EXPECT_EQ(e.length, d.length);
      EXPECT_EQ(e.step, d.endOfBlock ? kVlcFastEndOfBlockRun + 1 : d.run + 1);
      EXPECT_EQ(e.amplitude, d.amplitude);
    }
    longer += e.step == kVlcLookupLonger;
  }
  // Prefix 11111 with codes of 13 bits and more.
  EXPECT_GT(longer, 0);
}

TEST_F(VlcTables, PairLookupHoldsTheSecondCodeWhereItFits) {
  int pairs = 0;
  for (std::uint32_t i = 0; i < (1u << kVlcLookupBits); ++i) {
    SCOPED_TRACE(testing::Message() << "index " << i);
    const VlcPairEntry e = VlcPairFast[i];
    const VlcLookupEntry first = VlcLookupFast[i];
    for (std::uint32_t filler : {0u, ~0u >> kVlcLookupBits}) {
      const std::uint32_t w = (i << (32 - kVlcLookupBits)) | filler;
      const Decoded a = decodeWindow(w, true);
      const Decoded b = decodeWindow(w << (a.length & 31), true);
      const bool both = first.step != kVlcLookupLonger && !a.endOfBlock && !b.endOfBlock &&
                        a.length + b.length <= kVlcLookupBits;
      EXPECT_EQ(e.step1, first.step);
      EXPECT_EQ(e.amplitude1, first.amplitude);
      if (both) {
        EXPECT_EQ(e.length, a.length + b.length);
        EXPECT_EQ(e.step2, b.run + 1);
        EXPECT_EQ(e.amplitude2, b.amplitude);
      } else {
        EXPECT_EQ(e.length, first.length);
        EXPECT_EQ(e.step2, 0);
        EXPECT_EQ(e.amplitude2, first.amplitude);
      }
    }
    pairs += e.step2 != 0;
  }
  EXPECT_GT(pairs, (1 << kVlcLookupBits) / 2);
}

TEST_F(VlcTables, EncoderTablesHoldTheDocumentedValues) {
  int used = 0;
  for (const VlcCode& c : VlcCodeList) used += c.length > 0;
  EXPECT_EQ(used, 176);
  for (int i = used; i < 190; ++i)
    EXPECT_TRUE(VlcCodeList[i].bits == 0 && VlcCodeList[i].length == -1);
  for (int r = 0; r < 16; ++r) {
    for (int a = 0; a < 32; ++a) {
      const int index = a < 25 ? VlcCodeIndex[r][a] : -1;
      const std::int32_t packed =
          index < 0 ? 0
                    : (VlcCodeList[index].length << 16) | static_cast<int>(VlcCodeList[index].bits);
      EXPECT_EQ(VlcPackedCode[r][a], packed) << r << " " << a;
      if (a < 25) {
        EXPECT_NE(VlcCodeLength[r][a], 255) << r << " " << a;
      }
    }
  }
  EXPECT_EQ(VlcCodeLength[1][18], 21);
  EXPECT_EQ(VlcCodeLength[15][1], 16);
  EXPECT_EQ(VlcCodeLength[0][23], 16);
  EXPECT_EQ(VlcCodeLength[0][24], 16);
  EXPECT_EQ(VlcCodeLength[8][0], 13);

  // Largest run with a direct code, as the rows give it; amplitudes past 22
  // need the escape.
  const VLCTable& table = *GlobalVlcTable;
  EXPECT_EQ(VlcMaxRun[0], 61);
  EXPECT_EQ(table.maxRunForAmplitude[0], 61);
  for (int a = 1; a < 256; ++a) {
    int longest = -1;
    for (int r = 0; a <= 22 && r < 16; ++r) {
      if (VlcCodeIndex[r][a] >= 0) longest = r;
    }
    EXPECT_EQ(VlcMaxRun[a], longest) << a;
    if (a < 25) {
      EXPECT_EQ(table.maxRunForAmplitude[a], a <= 22 ? longest : 0) << a;
    }
  }
}

TEST_F(VlcTables, SpecialStringsDecodeThroughTheEscapes) {
  // 1111110 000110: run escape, run 6 (not the row with the same bits).
  BitString run;
  run.put(0x1F86, 13);
  const Decoded r = decodeWindow(run.window(0, 0), false);
  EXPECT_TRUE(r.run == 6 && r.amplitude == 0 && r.length == 13);
  // 1111111 00010111 0: amplitude escape, +23.
  BitString amp;
  amp.put(0xFE2E, 16);
  const Decoded a = decodeWindow(amp.window(0, 0), true);
  EXPECT_TRUE(a.run == 0 && a.amplitude == 23 && a.length == 16);
}

TEST(VlcRows, ParsedRowsKeepTheirOrderAndInsertEndOfBlock) {
  VLCTable table;
  ASSERT_FALSE(parseVlcRows(&table));
  struct Expected {
    int index;
    const char* code;
    int run, amplitude, kind;
  };
  const Expected rows[] = {
      {0, "00e", 0, 1, kVlcSign},
      {1, "010e", 0, 2, kVlcSign},
      {2, "0110e", 254, 254, kVlcEndOfBlock},
      {3, "0111e", 1, 1, kVlcSign},
      {61, "11111001110e", 0, 0, kVlcZeroRun},
      {91, "1111110e", -1, 0, kVlcRunEscape},
      {93, "111111100011000e", 0, 24, kVlcSign},
      {94, "1111111e", 0, -1, kVlcAmpEscape},
  };
  for (const Expected& e : rows) {
    VlcRow row;
    ASSERT_TRUE(table.getVlcRow(e.index, &row));
    EXPECT_STREQ(row.code, e.code) << e.index;
    EXPECT_EQ(row.run, e.run) << e.index;
    EXPECT_EQ(row.amplitude, e.amplitude) << e.index;
    EXPECT_EQ(row.kind, e.kind) << e.index;
  }
  VlcRow row;
  EXPECT_FALSE(table.getVlcRow(-1, &row));
  EXPECT_FALSE(table.getVlcRow(kVlcRows, &row));
}

TEST(VlcRows, MalformedRowsFailWithoutOverflow) {
  const std::string longCode = "0 1 " + std::string(200, '0') + " s";
  const std::string widest = "0 1 " + std::string(18, '1') + " s";
  const std::string tooWide = "0 1 " + std::string(19, '1') + " s";
  struct Case {
    const char* row;
    bool fails;
  };
  const Case cases[] = {
      {"0 1 0x1 s", true},     {"0 1 00 q", true},
      {"0 1 00", true},        {"", true},
      {"garbage", true},       {longCode.c_str(), true},
      {tooWide.c_str(), true}, {widest.c_str(), false},
      {"0 1 00 sign", false},  {"3 0 1 zero", false},
  };
  for (const Case& c : cases) {
    VLCTable table;
    EXPECT_EQ(parseVlcRowsFrom(&table, &c.row, 1), c.fails) << c.row;
  }
  // One row more than the table holds.
  std::vector<const char*> rows(VlcTextRows, VlcTextRows + kVlcTextRows);
  rows.push_back(VlcTextRows[0]);
  VLCTable table;
  EXPECT_TRUE(parseVlcRowsFrom(&table, rows.data(), static_cast<int>(rows.size())));
}

// Frees the process-wide tables for the test and builds them again after.
class VlcBuild : public testing::Test {
 protected:
  void SetUp() override {
    wasBuilt_ = vlcTablesBuilt();
    freeVlcTables();
    live_ = liveAllocationCount();
  }
  void TearDown() override {
    clearAllocationFailure();
    if (wasBuilt_) {
      ASSERT_EQ(buildVlcTables(), 0);
    }
  }
  bool wasBuilt_ = false;
  long live_ = 0;
};

TEST_F(VlcBuild, BuildsOnceAndAgainAfterFree) {
  freeVlcTables();  // safe when nothing is built
  ASSERT_EQ(buildVlcTables(), 0);
  EXPECT_TRUE(vlcTablesBuilt());
  const VLCTable* table = GlobalVlcTable;
  ASSERT_NE(table, nullptr);
  const long built = liveAllocationCount();
  EXPECT_EQ(built, live_ + 3);
  EXPECT_EQ(buildVlcTables(), 0);
  EXPECT_EQ(GlobalVlcTable, table);
  EXPECT_EQ(liveAllocationCount(), built);

  freeVlcTables();
  EXPECT_FALSE(vlcTablesBuilt());
  EXPECT_EQ(GlobalVlcTable, nullptr);
  EXPECT_EQ(QuantShiftTable[0], nullptr);
  EXPECT_EQ(liveAllocationCount(), live_);
  ASSERT_EQ(buildVlcTables(), 0);
  EXPECT_NE(DequantShiftTable[35], nullptr);
  freeVlcTables();
}

TEST_F(VlcBuild, OutOfMemoryLeavesNothingBuilt) {
  // The table object, then each quantisation buffer.
  for (long successes = 0; successes < 3; ++successes) {
    failAllocationsAfter(successes);
    EXPECT_EQ(buildVlcTables(), -1) << successes;
    clearAllocationFailure();
    EXPECT_FALSE(vlcTablesBuilt());
    EXPECT_EQ(GlobalVlcTable, nullptr);
    EXPECT_EQ(QuantShiftTable[0], nullptr);
    EXPECT_EQ(liveAllocationCount(), live_) << successes;
  }
  failAllocationsAfter(3);
  EXPECT_EQ(buildVlcTables(), 0);
  clearAllocationFailure();
  freeVlcTables();
  EXPECT_EQ(liveAllocationCount(), live_);
}

}  // namespace
}  // namespace kelodv
