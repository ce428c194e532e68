#include "component/registration_resources.h"

#include <cstring>
#include <string>

namespace kelodv::component {
namespace {

constexpr std::uint32_t type(const char (&s)[5]) {
  return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[2])) << 8) |
         static_cast<std::uint8_t>(s[3]);
}

// Appends big-endian fields to a resource body.
struct Bytes {
  std::vector<std::uint8_t> out;
  Bytes& u8(std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  Bytes& u16(std::uint32_t v) { return u8(v >> 8).u8(v); }
  Bytes& u24(std::uint32_t v) { return u8(v >> 16).u16(v); }
  Bytes& u32(std::uint32_t v) { return u16(v >> 16).u16(v); }
  Bytes& rect(int top, int left, int bottom, int right) {
    return u16(top).u16(left).u16(bottom).u16(right);
  }
  Bytes& ref(std::uint32_t t, int id) { return u32(t).u16(id); }
  Bytes& pstr(const std::string& s) {
    u8(static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
    return *this;
  }
  // A length-prefixed string in a fixed field of `width` bytes.
  Bytes& pstrField(const std::string& s, std::size_t width) {
    std::size_t start = out.size();
    pstr(s);
    out.resize(start + width, 0);
    return *this;
  }
  Bytes& cstr(const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
    return u8(0);
  }
  Bytes& align() {
    if (out.size() % 2) u8(0);
    return *this;
  }
};

std::vector<std::uint8_t> thing(std::uint32_t componentType, std::uint32_t registerFlags) {
  return Bytes{}
      .u32(componentType)
      .u32(type("KEdv"))
      .u32(type("KELO"))
      .u32(0)                   // flags
      .u32(0)                   // flags mask
      .ref(0, 0)               // code
      .ref(type("STR "), 256)  // name
      .ref(type("STR "), 257)  // info
      .ref(0, 0)               // icon
      .u32(0x00020001)          // version
      .u32(registerFlags)
      .u16(0)  // icon family
      .u32(1)  // platform count
      .u32(0x00400020)
      .ref(type("dlle"), 256)
      .u16(4)  // platform type
      .out;
}

std::vector<std::uint8_t> codecInfo() {
  return Bytes{}
      .pstrField("Kelo DV", 32)
      .u16(1)  // version
      .u16(1)  // revision level
      .u32(type("KELO"))
      .u32(0x00400020)  // decompress flags
      .u32(0x00400020)  // compress flags
      .u32(0x00000060)  // format flags
      .u8(128)          // compression accuracy
      .u8(128)          // decompression accuracy
      .u16(200)         // compression speed
      .u16(200)         // decompression speed
      .u8(128)          // compression level
      .u8(0)
      .u16(8)  // minimum height
      .u16(8)  // minimum width
      .u16(0)
      .u16(0)
      .u32(0)
      .out;
}

std::vector<std::uint8_t> dialogTemplate() {
  return Bytes{}
      .rect(98, 149, 266, 589)
      .u16(1043)  // window definition
      .u8(1)      // visible
      .u8(0)
      .u8(0)  // no close box
      .u8(0)
      .u32(0)    // reference constant
      .u16(128)  // item list
      .pstr("Kelo DV Codec Configuration - v1.0.0 ")
      .align()
      .u16(0xB00A)  // position
      .out;
}

enum ItemKind : std::uint8_t {
  kButton = 4,
  kRadioButton = 6,
  kResourceControl = 7,
  kStaticText = 8,
  kDisabled = 128
};

void item(Bytes& b, int top, int left, int bottom, int right, std::uint8_t kind,
          const std::vector<std::uint8_t>& content) {
  b.u32(0).rect(top, left, bottom, right).u8(kind).u8(static_cast<std::uint32_t>(content.size()));
  b.out.insert(b.out.end(), content.begin(), content.end());
  b.align();
}

std::vector<std::uint8_t> text(const std::string& s) {
  return {s.begin(), s.end()};
}

std::vector<std::uint8_t> itemList() {
  Bytes b;
  b.u16(6 - 1);
  item(b, 132, 120, 152, 200, kButton, text("OK"));
  item(b, 132, 336, 152, 400, kButton, text("Cancel"));
  item(b, 16, 120, 36, 270, kRadioButton, text("ITU-R 601 (16-235)"));
  item(b, 16, 274, 36, 450, kRadioButton, text("RGB Levels (0-255)"));
  item(b, 80, 20, 104, 340, kResourceControl, Bytes{}.u16(128).out);
  item(b, 18, 26, 36, 110, kStaticText | kDisabled, text("Color Input:"));
  return b.out;
}

std::vector<std::uint8_t> formatPopUp() {
  return Bytes{}
      .rect(52, 20, 76, 340)
      .u16(0)  // value: title style
      .u8(1)   // visible
      .u8(0)
      .u16(100)    // maximum: title width
      .u16(16362)  // minimum: menu
      .u16(1010)   // pop-up menu definition
      .u32(0)      // reference constant
      .pstr("Resolutions:")
      .out;
}

std::vector<std::uint8_t> formatMenu() {
  Bytes b;
  b.u16(16362).u16(0).u16(0).u16(0).u16(0).u32(0xFFFFFFFF).pstr("Resolutions");
  for (const char* name : {"DV25 NTSC 411", "DV25 PAL 411", "DV25 PAL 420"}) {
    b.pstr(name).u8(0).u8(0).u8(0).u8(0);
  }
  return b.u8(0).out;
}

}  // namespace

std::vector<ResourceEntry> registrationResources() {
  return {
      {type("thng"), 256, thing(type("imdc"), 0x00000009)},
      {type("thng"), 257, thing(type("imco"), 0x80000009)},
      {type("STR "), 256, Bytes{}.pstr("KELO DV Codec").out},
      {type("STR "), 257, Bytes{}.pstr("Decompresses images stored in KELO DV Format.").out},
      {type("dlle"), 256, Bytes{}.cstr("KELO_ComponentDispatch").out},
      {type("kevd"), 0, Bytes{}.u32(type("KEdv")).out},
      {type("kevc"), 0, Bytes{}.u32(type("KEdv")).out},
      {type("cdci"), 256, codecInfo()},
      {type("DLOG"), 128, dialogTemplate()},
      {type("DITL"), 128, itemList()},
      {type("CNTL"), 128, formatPopUp()},
      {type("MENU"), 16362, formatMenu()},
  };
}

std::vector<std::uint8_t> buildResourceFork(const std::vector<ResourceEntry>& resources) {
  constexpr std::uint32_t kDataOffset = 256;
  constexpr std::uint32_t kMapHeaderBytes = 28;

  Bytes data;
  std::vector<std::uint32_t> dataOffsets;
  for (const auto& r : resources) {
    dataOffsets.push_back(static_cast<std::uint32_t>(data.out.size()));
    data.u32(static_cast<std::uint32_t>(r.data.size()));
    data.out.insert(data.out.end(), r.data.begin(), r.data.end());
  }

  // Types in order of first appearance.
  std::vector<std::uint32_t> types;
  for (const auto& r : resources) {
    bool seen = false;
    for (auto t : types) seen = seen || t == r.type;
    if (!seen) types.push_back(r.type);
  }
  Bytes typeList;
  typeList.u16(static_cast<std::uint32_t>(types.size() - 1));
  std::uint32_t referenceOffset = 2 + 8 * static_cast<std::uint32_t>(types.size());
  Bytes references;
  for (auto t : types) {
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < resources.size(); ++i) {
      if (resources[i].type != t) continue;
      ++count;
      references.u16(static_cast<std::uint16_t>(resources[i].id))
          .u16(0xFFFF)  // no name
          .u8(0)        // attributes
          .u24(dataOffsets[i])
          .u32(0);
    }
    typeList.u32(t).u16(count - 1).u16(referenceOffset);
    referenceOffset += 12 * count;
  }

  std::uint32_t dataLength = static_cast<std::uint32_t>(data.out.size());
  std::uint32_t mapOffset = kDataOffset + dataLength;
  std::uint32_t mapLength =
      kMapHeaderBytes + static_cast<std::uint32_t>(typeList.out.size() + references.out.size());

  Bytes file;
  file.u32(kDataOffset).u32(mapOffset).u32(dataLength).u32(mapLength);
  file.out.resize(kDataOffset, 0);
  file.out.insert(file.out.end(), data.out.begin(), data.out.end());
  file.u32(kDataOffset).u32(mapOffset).u32(dataLength).u32(mapLength);
  file.u32(0).u16(0).u16(0);  // next map, file reference, attributes
  file.u16(kMapHeaderBytes);  // type list
  file.u16(mapLength);        // name list (empty)
  file.out.insert(file.out.end(), typeList.out.begin(), typeList.out.end());
  file.out.insert(file.out.end(), references.out.begin(), references.out.end());
  return file.out;
}

}  // namespace kelodv::component
