// The component's resources (registration, codec information, dialog), as
// the big-endian bytes stored in its resource file.
#pragma once

#include <cstdint>
#include <vector>

namespace kelodv::component {

struct ResourceEntry {
  std::uint32_t type;
  std::int16_t id;
  std::vector<std::uint8_t> data;
};

std::vector<ResourceEntry> registrationResources();

// A classic resource fork (header, data, map with type and reference lists).
std::vector<std::uint8_t> buildResourceFork(const std::vector<ResourceEntry>& resources);

}  // namespace kelodv::component
