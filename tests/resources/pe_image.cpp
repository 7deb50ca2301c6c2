/*
 * Parses a PE32 file held in memory and, separately, the version block found in such a file. The
 * Image constructor does all the parsing: it checks the headers, records the sections, then
 * follows the import and resource directories, so later lookups only search what was stored.
 * Addresses are turned into file offsets through the section list, which therefore has to be
 * filled before either directory is read. parseVersionBlock works on bytes alone and descends
 * through nested members. A failed check leaves by FormatError, so no half-parsed result reaches
 * the caller.
 */
#include "pe_image.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace quenlow::pe {
namespace {

// Positions in the optional header's data directory array.
constexpr std::uint32_t ImportDirectory = 1;
constexpr std::uint32_t ResourceDirectory = 2;
// Deeper trees than type / name / language are not what Windows reads.
constexpr int ResourceLevels = 3;

void need(bool condition, const char* what) {
  if (!condition) throw FormatError(what);
}

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
std::size_t align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

}  // namespace

std::uint16_t readU16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // The second test catches an offset so large that adding 2 wraps to a small number, which would
  // pass the first.
  need(offset + 2 <= bytes.size() && offset + 2 > offset, "read past the end");
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::uint32_t readU32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // The upper half is widened to unsigned before the shift; as a promoted int, a value from 0x8000
  // up would be shifted into the sign bit.
  return readU16(bytes, offset) | static_cast<std::uint32_t>(readU16(bytes, offset + 2)) << 16;
}

Image Image::load(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw FormatError("cannot open " + path);
  return Image(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {}));
}

Image::Image(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
  const std::span<const std::uint8_t> b(bytes_);
  need(readU16(b, 0) == 0x5A4D, "no MZ header");
  // The field at 0x3C holds the file offset of the PE signature; the COFF header follows the
  // signature's four bytes.
  const std::uint32_t pe = readU32(b, 0x3C);
  need(readU32(b, pe) == 0x00004550, "no PE signature");
  const std::size_t coff = pe + 4;
  machine_ = readU16(b, coff);
  const std::uint16_t sectionCount = readU16(b, coff + 2);
  const std::uint16_t optionalSize = readU16(b, coff + 16);
  characteristics_ = readU16(b, coff + 18);
  const std::size_t optional = coff + 20;
  magic_ = readU16(b, optional);
  need(magic_ == 0x10B, "not a PE32 optional header");
  need(optionalSize >= 96, "optional header too short");
  subsystem_ = readU16(b, optional + 68);
  const std::uint32_t directoryCount = readU32(b, optional + 92);
  // Each directory entry takes 8 bytes after the 96 fixed ones, so 16 entries need an optional
  // header of at least 224 bytes. This check lets the lookup below index by directoryCount alone.
  need(96 + std::size_t{directoryCount} * 8 <= optionalSize, "data directories overrun the optional header");

  // The table starts where the declared optional header size ends, not after the last directory
  // read.
  const std::size_t sectionTable = optional + optionalSize;
  for (std::uint16_t i = 0; i < sectionCount; ++i) {
    const std::size_t at = sectionTable + std::size_t{i} * 40;
    need(at + 40 <= b.size(), "section table overruns the file");
    Section section;
    // A name that fills all 8 bytes has no terminating zero, so the count has to stop the loop
    // too.
    for (std::size_t c = 0; c < 8 && b[at + c] != 0; ++c) section.name += static_cast<char>(b[at + c]);
    section.virtualSize = readU32(b, at + 8);
    section.virtualAddress = readU32(b, at + 12);
    section.rawSize = readU32(b, at + 16);
    section.rawOffset = readU32(b, at + 20);
    sections_.push_back(section);
  }

  auto directory = [&](std::uint32_t index) {
    // A directory the header doesn't list reads as address 0, the same as one listed but absent,
    // and both are skipped below.
    if (index >= directoryCount) return std::pair<std::uint32_t, std::uint32_t>{0, 0};
    const std::size_t at = optional + 96 + std::size_t{index} * 8;
    return std::pair{readU32(b, at), readU32(b, at + 4)};
  };
  if (const auto [rva, size] = directory(ImportDirectory); rva != 0) readImports(rva, size);
  if (const auto [rva, size] = directory(ResourceDirectory); rva != 0) readResources(rva, size);
}

// Maps a range of the loaded image to its place in the file. The whole range must lie in one
// section: with a section at 0x1000 stored from 0x400, address 0x1010 gives 0x410. The sums are
// 64-bit so that an address near the top of 32 bits can't wrap into a section.
std::uint32_t Image::rvaToOffset(std::uint32_t rva, std::uint32_t size) const {
  for (const Section& section : sections_) {
    const std::uint64_t start = section.virtualAddress;
    // Past its virtual size a section's file data is only alignment padding.
    const std::uint64_t extent =
        section.virtualSize == 0 ? section.rawSize : std::min(section.rawSize, section.virtualSize);
    if (rva >= start && std::uint64_t{rva} + size <= start + extent) {
      const std::uint64_t offset = section.rawOffset + (rva - start);
      need(offset + size <= bytes_.size(), "section data overruns the file");
      return static_cast<std::uint32_t>(offset);
    }
  }
  throw FormatError("an address lies in no section's file data");
}

void Image::readImports(std::uint32_t rva, std::uint32_t size) {
  const std::span<const std::uint8_t> b(bytes_);
  auto cString = [&](std::uint32_t at) {
    std::string text;
    for (std::size_t o = rvaToOffset(at, 1); o < b.size() && b[o] != 0; ++o) text += static_cast<char>(b[o]);
    return text;
  };
  // The table is ended by an empty entry, so its declared size isn't used.
  static_cast<void>(size);
  for (std::uint32_t entry = rva;; entry += 20) {
    const std::uint32_t at = rvaToOffset(entry, 20);
    const std::uint32_t lookup = readU32(b, at);
    const std::uint32_t name = readU32(b, at + 12);
    const std::uint32_t thunks = readU32(b, at + 16);
    if (lookup == 0 && name == 0 && thunks == 0) break;
    ImportedDll dll{cString(name), {}};
    // The lookup table is preferred because it keeps names and ordinals; when it is absent the
    // thunk array holds the same values in the file.
    for (std::uint32_t thunk = lookup != 0 ? lookup : thunks;; thunk += 4) {
      const std::uint32_t value = readU32(b, rvaToOffset(thunk, 4));
      if (value == 0) break;
      // The top bit marks an import by ordinal, kept in the low 16 bits: 0x80000011 becomes "#17".
      // Otherwise the value is the address of a two-byte hint followed by the name, hence the + 2.
      dll.functions.push_back((value & 0x80000000u) != 0 ? "#" + std::to_string(value & 0xFFFFu) : cString(value + 2));
    }
    imports_.push_back(std::move(dll));
  }
}

void Image::readResources(std::uint32_t rva, std::uint32_t size) {
  const std::uint32_t base = rvaToOffset(rva, size);
  // Directory, name and data entry offsets count from the start of the resource directory, so they
  // are read through this span. Only the data itself is given by address.
  const std::span<const std::uint8_t> tree(bytes_.data() + base, size);

  auto nameAt = [&](std::uint32_t offset) {
    // Resource names carry their length in front and have no terminating zero.
    const std::uint16_t count = readU16(tree, offset);
    std::u16string text;
    for (std::uint16_t i = 0; i < count; ++i) text += static_cast<char16_t>(readU16(tree, offset + 2 + i * 2u));
    return text;
  };

  // Walks type, name and language levels; `path` collects the entries on the way down.
  Resource path;
  // The lambda gets itself as a parameter because it can't name itself while being defined.
  auto walk = [&](auto& self, std::uint32_t offset, int level) -> void {
    need(level < ResourceLevels, "resource tree deeper than three levels");
    const std::uint16_t named = readU16(tree, offset + 12);
    const std::uint16_t numbered = readU16(tree, offset + 14);
    for (std::uint32_t i = 0; i < std::uint32_t{named} + numbered; ++i) {
      const std::uint32_t entry = offset + 16 + i * 8;
      const std::uint32_t id = readU32(tree, entry);
      const std::uint32_t target = readU32(tree, entry + 4);
      const bool isNamed = (id & 0x80000000u) != 0;
      const std::uint32_t number = isNamed ? 0 : id;
      const std::u16string text = isNamed ? nameAt(id & 0x7FFFFFFFu) : std::u16string{};
      if (level == 0) {
        path.type = number;
        path.typeName = text;
      } else if (level == 1) {
        path.id = number;
        path.name = text;
      } else {
        path.language = number;
      }
      const bool isDirectory = (target & 0x80000000u) != 0;
      // Subdirectories are accepted on the first two levels only and data on the third only, so a
      // directory pointing back to itself ends in an error instead of endless recursion.
      need(isDirectory == (level < ResourceLevels - 1), "resource tree not three levels deep");
      if (isDirectory) {
        self(self, target & 0x7FFFFFFFu, level + 1);
      } else {
        const std::uint32_t dataRva = readU32(tree, target);
        const std::uint32_t dataSize = readU32(tree, target + 4);
        const std::uint32_t at = rvaToOffset(dataRva, dataSize);
        // Copied, not moved: the next language still needs the type and id held in path.
        Resource leaf = path;
        leaf.data.assign(bytes_.begin() + at, bytes_.begin() + at + dataSize);
        resources_.push_back(std::move(leaf));
      }
    }
  };
  walk(walk, 0, 0);
}

const Resource& Image::resource(std::uint32_t type, std::uint32_t id) const {
  const Resource* found = nullptr;
  for (const Resource& r : resources_) {
    // Named types and names are stored with number 0, so without the empty checks a search for 0
    // would match them.
    if (r.type != type || r.id != id || !r.typeName.empty() || !r.name.empty()) continue;
    if (found != nullptr)
      throw FormatError("resource " + std::to_string(type) + "/" + std::to_string(id) +
                        " is there in more than one language");
    found = &r;
  }
  if (found == nullptr) throw FormatError("no resource " + std::to_string(type) + "/" + std::to_string(id));
  return *found;
}

std::u16string VersionNode::text() const {
  std::u16string out;
  // A lone last byte makes no UTF-16 unit and is left out.
  for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
    const auto c = static_cast<char16_t>(value[i] | value[i + 1] << 8);
    if (c == 0) break;
    out += c;
  }
  return out;
}

namespace {

VersionNode parseNode(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t end) {
  need(offset % 4 == 0, "version block member not on a 32-bit boundary");
  VersionNode node;
  node.length = readU16(bytes, offset);
  node.valueLength = readU16(bytes, offset + 2);
  node.type = readU16(bytes, offset + 4);
  // The minimum of 6 covers the three header fields and also makes the loop over children advance
  // each time.
  need(node.length >= 6 && offset + node.length <= end, "version block member overruns its parent");
  need(node.type <= 1, "version block member of unknown type");
  const std::size_t nodeEnd = offset + node.length;
  std::size_t p = offset + 6;
  for (;; p += 2) {
    need(p + 2 <= nodeEnd, "version block key not terminated");
    const std::uint16_t c = readU16(bytes, p);
    if (c == 0) break;
    node.key += static_cast<char16_t>(c);
  }
  // Steps over the key's zero and its padding. For the key VS_VERSION_INFO at offset 0, the zero
  // is at 36, p + 2 is 38, and the value starts at 40.
  p = align4(p + 2);
  // Text values count their length in UTF-16 units, binary ones in bytes.
  const std::size_t valueBytes = node.type == 1 ? std::size_t{node.valueLength} * 2 : node.valueLength;
  need(p + valueBytes <= nodeEnd, "version block value overruns its member");
  node.value.assign(bytes.begin() + static_cast<std::ptrdiff_t>(p),
                    bytes.begin() + static_cast<std::ptrdiff_t>(p + valueBytes));
  p = align4(p + valueBytes);
  while (p < nodeEnd) {
    node.children.push_back(parseNode(bytes, p, nodeEnd));
    // A member's length leaves out the padding behind it, so the next one starts at the rounded
    // offset. After the last child this may pass nodeEnd, which just ends the loop.
    p = align4(p + node.children.back().length);
  }
  return node;
}

}  // namespace

VersionNode parseVersionBlock(std::span<const std::uint8_t> bytes) {
  VersionNode root = parseNode(bytes, 0, bytes.size());
  // The root's length may or may not count its final padding: 90 is accepted for a resource of 90
  // or 92 bytes.
  need(root.length == bytes.size() || align4(root.length) == bytes.size(),
       "version block length differs from its resource's size");
  return root;
}

}  // namespace quenlow::pe
