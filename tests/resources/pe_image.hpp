// A reader of 32-bit PE executables, enough to check Quenlow.exe without trusting
// any other tool: the headers, the imports and the resource tree, plus the version
// block's nested layout. Every offset is bounds-checked; a malformed file throws.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quenlow::pe {

class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Section {
  std::string name;
  std::uint32_t virtualAddress = 0;
  std::uint32_t virtualSize = 0;
  std::uint32_t rawOffset = 0;
  std::uint32_t rawSize = 0;
};

struct ImportedDll {
  std::string name;
  // Imported by name; by ordinal as "#<n>".
  std::vector<std::string> functions;
};

// One leaf of the resource tree: type / name / language, by number. Named (string)
// types or names are kept with id 0 and their text.
struct Resource {
  std::uint32_t type = 0;
  std::u16string typeName;
  std::uint32_t id = 0;
  std::u16string name;
  std::uint32_t language = 0;
  std::vector<std::uint8_t> data;
};

class Image {
 public:
  static Image load(const std::string& path);
  explicit Image(std::vector<std::uint8_t> bytes);

  std::uint16_t machine() const { return machine_; }
  std::uint16_t characteristics() const { return characteristics_; }
  std::uint16_t optionalMagic() const { return magic_; }
  std::uint16_t subsystem() const { return subsystem_; }
  const std::vector<Section>& sections() const { return sections_; }
  const std::vector<ImportedDll>& imports() const { return imports_; }
  // In the order the tree lists them: types ascending, names, languages.
  const std::vector<Resource>& resources() const { return resources_; }

  // The one resource with this type and id; throws if there is none or more than one.
  const Resource& resource(std::uint32_t type, std::uint32_t id) const;

 private:
  std::uint32_t rvaToOffset(std::uint32_t rva, std::uint32_t size) const;
  void readImports(std::uint32_t rva, std::uint32_t size);
  void readResources(std::uint32_t rva, std::uint32_t size);

  std::vector<std::uint8_t> bytes_;
  std::uint16_t machine_ = 0;
  std::uint16_t characteristics_ = 0;
  std::uint16_t magic_ = 0;
  std::uint16_t subsystem_ = 0;
  std::vector<Section> sections_;
  std::vector<ImportedDll> imports_;
  std::vector<Resource> resources_;
};

// A node of a version block (VS_VERSIONINFO and everything inside it).
struct VersionNode {
  std::uint16_t length = 0;
  std::uint16_t valueLength = 0;
  std::uint16_t type = 0;  // 1 text, 0 binary
  std::u16string key;
  std::vector<std::uint8_t> value;  // the raw value bytes
  std::vector<VersionNode> children;

  // A text value without its terminating zero.
  std::u16string text() const;
};

// Parses a whole version block, checking that every length adds up and every
// member starts on a 32-bit boundary.
VersionNode parseVersionBlock(std::span<const std::uint8_t> bytes);

std::uint16_t readU16(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint32_t readU32(std::span<const std::uint8_t> bytes, std::size_t offset);

}  // namespace quenlow::pe
