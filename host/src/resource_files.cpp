// Classic resource files: parsing, the chain of open component resource
// files, and component resource lookups.
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "host_internal.h"

namespace kelodv::host {
namespace {

constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kMapHeaderBytes = 28;
constexpr std::size_t kTypeEntryBytes = 8;
constexpr std::size_t kReferenceBytes = 12;

bool parseFork(const std::vector<std::uint8_t>& file, std::vector<ResourceData>* out) {
  using internal::big16;
  using internal::big32;
  if (file.size() < kHeaderBytes) return false;
  std::size_t dataOffset = big32(&file[0]);
  std::size_t mapOffset = big32(&file[4]);
  std::size_t dataLength = big32(&file[8]);
  std::size_t mapLength = big32(&file[12]);
  if (dataOffset > file.size() || dataLength > file.size() - dataOffset) return false;
  if (mapOffset > file.size() || mapLength > file.size() - mapOffset) return false;
  if (mapLength < kMapHeaderBytes + 2) return false;
  const std::uint8_t* map = &file[mapOffset];
  std::size_t typeListOffset = big16(map + 24);
  if (typeListOffset + 2 > mapLength) return false;
  const std::uint8_t* typeList = map + typeListOffset;
  std::size_t typeListRoom = mapLength - typeListOffset;
  // The count is stored minus one; 0xFFFF means an empty map.
  std::size_t types = (static_cast<std::size_t>(big16(typeList)) + 1) & 0xFFFF;
  if (2 + types * kTypeEntryBytes > typeListRoom) return false;
  out->clear();
  for (std::size_t t = 0; t < types; ++t) {
    const std::uint8_t* entry = typeList + 2 + t * kTypeEntryBytes;
    OSType type = big32(entry);
    std::size_t count = static_cast<std::size_t>(big16(entry + 4)) + 1;
    std::size_t referenceOffset = big16(entry + 6);
    if (referenceOffset > typeListRoom ||
        count * kReferenceBytes > typeListRoom - referenceOffset) {
      return false;
    }
    for (std::size_t r = 0; r < count; ++r) {
      const std::uint8_t* reference = typeList + referenceOffset + r * kReferenceBytes;
      auto id = static_cast<std::int16_t>(big16(reference));
      std::size_t offset = big32(reference + 4) & 0xFFFFFF;
      if (offset + 4 > dataLength) return false;
      std::size_t length = big32(&file[dataOffset + offset]);
      if (length > dataLength - offset - 4) return false;
      const std::uint8_t* body = &file[dataOffset + offset + 4];
      out->push_back({type, id, std::vector<std::uint8_t>(body, body + length)});
    }
  }
  return true;
}

struct OpenResourceFile {
  std::int16_t refNum;
  std::vector<ResourceData> resources;
};

std::vector<OpenResourceFile> resourceChain;
std::int16_t nextRefNum = 1;
bool resFilesAvailable = true;

const ResourceData* findIn(const std::vector<ResourceData>& resources, OSType type,
                           std::int16_t id) {
  for (const auto& r : resources) {
    if (r.type == type && r.id == id) return &r;
  }
  return nullptr;
}

bool loadFile(const std::string& path, std::vector<ResourceData>* resources) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  return parseFork(bytes, resources);
}

}  // namespace

bool readResourceFile(const std::string& path, std::vector<ResourceData>* resources) {
  return loadFile(path, resources);
}

void setComponentResFilesAvailable(bool available) {
  resFilesAvailable = available;
}

namespace internal {

OSErr getComponentResource(ComponentInstance instance, OSType type, std::int16_t id,
                           Handle* resource) {
  if (!resource) return static_cast<OSErr>(kParamErr);
  *resource = nullptr;
  const std::string* file = instanceResourceFile(instance);
  if (!file) return static_cast<OSErr>(kResFNotFound);
  std::vector<ResourceData> resources;
  if (!loadFile(*file, &resources)) return static_cast<OSErr>(kResFNotFound);
  const ResourceData* found = findIn(resources, type, id);
  if (!found) return static_cast<OSErr>(kResNotFound);
  Handle h = newHandleClear(static_cast<std::int32_t>(found->data.size()));
  if (!h) return static_cast<OSErr>(kMemFullErr);
  if (!found->data.empty()) std::memcpy(*h, found->data.data(), found->data.size());
  *resource = h;
  return 0;
}

OSErr openAComponentResFile(ComponentInstance instance, std::int16_t* refNum) {
  if (!refNum) return static_cast<OSErr>(kParamErr);
  *refNum = -1;
  const std::string* file = instanceResourceFile(instance);
  if (!resFilesAvailable || !file) return static_cast<OSErr>(kResFNotFound);
  OpenResourceFile opened;
  if (!loadFile(*file, &opened.resources)) return static_cast<OSErr>(kResFNotFound);
  opened.refNum = nextRefNum++;
  *refNum = opened.refNum;
  resourceChain.push_back(std::move(opened));
  return 0;
}

OSErr closeComponentResFile(std::int16_t refNum) {
  for (auto it = resourceChain.begin(); it != resourceChain.end(); ++it) {
    if (it->refNum == refNum) {
      resourceChain.erase(it);
      return 0;
    }
  }
  return static_cast<OSErr>(kResFNotFound);
}

const std::vector<std::uint8_t>* findResource(OSType type, std::int16_t id) {
  for (auto it = resourceChain.rbegin(); it != resourceChain.rend(); ++it) {
    if (const ResourceData* r = findIn(it->resources, type, id)) return &r->data;
  }
  return nullptr;
}

}  // namespace internal
}  // namespace kelodv::host
