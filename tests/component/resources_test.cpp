// The resource file read back byte for byte, and the codec information
// record the component hands out from it.
#include <cctype>
#include <cstring>
#include <map>

#include "common/test_support.h"
#include "component_harness.h"

namespace kelodv::test {
namespace {

// Hex digits, with text between single quotes taken as its characters.
std::vector<std::uint8_t> bytesOf(const std::string& text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '\'') {
      std::size_t end = text.find('\'', i + 1);
      out.insert(out.end(), text.begin() + static_cast<long>(i + 1),
                 text.begin() + static_cast<long>(end));
      i = end + 1;
    } else if (std::isxdigit(static_cast<unsigned char>(c))) {
      out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
      i += 2;
    } else {
      ++i;
    }
  }
  return out;
}

std::string thing(const char* type, const char* registerFlags) {
  return std::string("'") + type +
         "' 'KEdv' 'KELO' 00000000 00000000  00000000 0000  'STR ' 0100  'STR ' 0101"
         "  00000000 0000  00020001 " +
         registerFlags + " 0000 00000001  00400020 'dlle' 0100 0004";
}

struct ExpectedResource {
  OSType type;
  std::int16_t id;
  std::string bytes;
};

const ExpectedResource kExpected[] = {
    {fourCC("thng"), 256, thing("imdc", "00000009")},
    {fourCC("thng"), 257, thing("imco", "80000009")},
    {fourCC("STR "), 256, "0d 'KELO DV Codec'"},
    {fourCC("STR "), 257, "2d 'Decompresses images stored in KELO DV Format.'"},
    {fourCC("dlle"), 256, "'KELO_ComponentDispatch' 00"},
    {fourCC("kevd"), 0, "'KEdv'"},
    {fourCC("kevc"), 0, "'KEdv'"},
    {fourCC("cdci"), 256,
     "07 'Kelo DV' 000000000000000000000000 000000000000000000000000"
     " 0001 0001 'KELO' 00400020 00400020 00000060 80 80 00c8 00c8 80 00 0008 0008 0000 0000"
     " 00000000"},
    {fourCC("DLOG"), 128,
     "0062 0095 010a 024d 0413 01 00 00 00 00000000 0080"
     " 25 'Kelo DV Codec Configuration - v1.0.0 ' b00a"},
    {fourCC("DITL"), 128,
     "0005"
     " 00000000 0084 0078 0098 00c8 04 02 'OK'"
     " 00000000 0084 0150 0098 0190 04 06 'Cancel'"
     " 00000000 0010 0078 0024 010e 06 12 'ITU-R 601 (16-235)'"
     " 00000000 0010 0112 0024 01c2 06 12 'RGB Levels (0-255)'"
     " 00000000 0050 0014 0068 0154 07 02 0080"
     " 00000000 0012 001a 0024 006e 88 0c 'Color Input:'"},
    {fourCC("CNTL"), 128,
     "0034 0014 004c 0154 0000 01 00 0064 3fea 03f2 00000000 0c 'Resolutions:'"},
    {fourCC("MENU"), 16362,
     "3fea 0000 0000 0000 0000 ffffffff 0b 'Resolutions'"
     " 0d 'DV25 NTSC 411' 00000000 0c 'DV25 PAL 411' 00000000 0c 'DV25 PAL 420' 00000000 00"},
};

TEST(ComponentResources, ResourceFileHoldsExactlyTheRegistrationAndDialogResources) {
  std::vector<ResourceData> resources;
  ASSERT_TRUE(readResourceFile(KELODV_RESOURCE_FILE, &resources));
  ASSERT_EQ(resources.size(), std::size(kExpected));
  for (const ExpectedResource& e : kExpected) {
    SCOPED_TRACE(std::to_string(e.type) + " " + std::to_string(e.id));
    const ResourceData* found = nullptr;
    for (const auto& r : resources) {
      if (r.type == e.type && r.id == e.id) found = &r;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->data, bytesOf(e.bytes));
  }
  EXPECT_EQ(bytesOf(kExpected[7].bytes).size(), 72u);
  EXPECT_EQ(bytesOf(kExpected[0].bytes).size(), 70u);
}

TEST(ComponentResources, ResourceForkLayout) {
  std::vector<std::uint8_t> file = readFile(KELODV_RESOURCE_FILE);
  ASSERT_GE(file.size(), 256u);
  std::uint32_t dataOffset = wordAt(file, 0), mapOffset = wordAt(file, 4);
  std::uint32_t dataLength = wordAt(file, 8), mapLength = wordAt(file, 12);
  EXPECT_EQ(dataOffset, 256u);
  EXPECT_EQ(mapOffset, dataOffset + dataLength);
  EXPECT_EQ(file.size(), mapOffset + mapLength);
  // The map starts with a copy of the header; its type list follows the
  // 28-byte map header and lists the 10 types.
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + 16, file.begin() + mapOffset));
  EXPECT_EQ((file[mapOffset + 24] << 8) | file[mapOffset + 25], 28);
  EXPECT_EQ((file[mapOffset + 28] << 8) | file[mapOffset + 29], 10 - 1);
  // The first resource's data is the decompressor thng.
  EXPECT_EQ(wordAt(file, dataOffset), 70u);
  EXPECT_EQ(wordAt(file, dataOffset + 4), fourCC("imdc"));
}

TEST(ComponentResources, MalformedResourceFilesAreRefused) {
  std::vector<std::uint8_t> file = readFile(KELODV_RESOURCE_FILE);
  ASSERT_FALSE(file.empty());
  std::string path = ::testing::TempDir() + "/kelodv_bad.rsrc";
  Rng rng(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::uint8_t> bad = file;
    if (round % 3 == 0) bad.resize(rng.range(0, static_cast<int>(file.size()) - 1));
    if (!bad.empty()) {
      for (int k = 0; k < 4; ++k)
        bad[rng.next() % bad.size()] ^= static_cast<std::uint8_t>(rng.next() | 1);
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bad.data(), 1, bad.size(), out);
    std::fclose(out);
    std::vector<ResourceData> resources;
    readResourceFile(path, &resources);  // must not crash or overrun
  }
  std::remove(path.c_str());
}

class CodecInfoTest : public ComponentTest {};

TEST_F(CodecInfoTest, GetCodecInfoCopiesTheCdciResource) {
  ComponentInstance codec = open(fourCC("imco"));
  CodecInfo info;
  std::memset(&info, 0xEE, sizeof(info));
  EXPECT_EQ(request(codec, kCodecGetCodecInfoSelect, &info), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(info.bytes, info.bytes + 72), bytesOf(kExpected[7].bytes));
  EXPECT_EQ(request(codec, kCodecGetCodecInfoSelect, static_cast<CodecInfo*>(nullptr)), kParamErr);
}

}  // namespace
}  // namespace kelodv::test
