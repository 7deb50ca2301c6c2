// Quenlow.exe as built, read as a PE file by our own reader: the headers, the DLLs it
// needs, and its resources (icon images and group, version block, manifest).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "pe_image.hpp"

namespace quenlow::pe {
namespace {

// The standard Win32 resource type and language numbers. They serve both as keys when a test
// fetches one resource and as the expected values when the whole resource tree is compared.
constexpr std::uint32_t RtIcon = 3;
constexpr std::uint32_t RtGroupIcon = 14;
constexpr std::uint32_t RtVersion = 16;
constexpr std::uint32_t RtManifest = 24;
constexpr std::uint32_t LangNeutral = 0;
constexpr std::uint32_t LangEnglishUs = 0x0409;

// The program file is read once, on the first call, and that one constant image is shared by the
// tests here. References into its data therefore stay valid for a whole test, and a test that
// wants altered bytes has to work on a copy.
const Image& exe() {
  static const Image image = Image::load(QUENLOW_WINDOWS_EXE_PATH);
  return image;
}

std::string lower(std::string text) {
  // The parameter is an unsigned char because std::tolower has undefined behaviour for a negative
  // char value.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Only for failure messages. Each UTF-16 unit outside ASCII becomes one question mark, so a
// surrogate pair gives two, and the result must not be used to decide whether two texts are equal.
std::string narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

TEST(WindowsExe, IsA32BitGuiProgram) {
  EXPECT_EQ(exe().machine(), 0x014C) << "IMAGE_FILE_MACHINE_I386";
  EXPECT_EQ(exe().optionalMagic(), 0x010B) << "PE32, not PE32+";
  EXPECT_EQ(exe().subsystem(), 2) << "IMAGE_SUBSYSTEM_WINDOWS_GUI: no console";
  const std::uint16_t flags = exe().characteristics();
  EXPECT_NE(flags & 0x0002, 0) << "IMAGE_FILE_EXECUTABLE_IMAGE";
  EXPECT_NE(flags & 0x0100, 0) << "IMAGE_FILE_32BIT_MACHINE";
  EXPECT_EQ(flags & 0x2000, 0) << "not a DLL";
}

// What every Windows has: no MinGW runtime DLL may be needed beside the program.
TEST(WindowsExe, ImportsOnlySystemDlls) {
  const std::vector<std::string> system{"kernel32.dll", "user32.dll", "gdi32.dll",  "ole32.dll",
                                        "oleaut32.dll", "winmm.dll",  "msvcrt.dll", "advapi32.dll"};
  // Without this, an empty import list would pass, since the loop below would have nothing to
  // check.
  ASSERT_FALSE(exe().imports().empty());
  for (const ImportedDll& dll : exe().imports()) {
    // Case carries no meaning in a DLL name, so an import spelled KERNEL32.dll has to match the
    // lower-case list. New entries in the list must be lower case too.
    EXPECT_NE(std::find(system.begin(), system.end(), lower(dll.name)), system.end())
        << dll.name << " is not a DLL that ships with Windows";
  }
}

TEST(WindowsExe, UsesTheWin32CallsTheBackendIsBuiltOn) {
  // DLL, function: a build that lost one of these would fall back to something else.
  const std::vector<std::pair<std::string, std::string>> wanted{
      {"user32.dll", "CreateWindowExW"}, {"user32.dll", "MessageBoxW"},     {"user32.dll", "SetTimer"},
      {"user32.dll", "SetWindowPos"},    {"ole32.dll", "CoCreateInstance"}, {"gdi32.dll", "CreateDIBitmap"},
      {"winmm.dll", "timeBeginPeriod"},  {"winmm.dll", "timeEndPeriod"},
  };
  for (const auto& [dllName, function] : wanted) {
    // Before C++20 a lambda may not capture a structured binding, so the DLL name gets an ordinary
    // reference for the search below to capture.
    const std::string& name = dllName;
    const auto dll = std::find_if(exe().imports().begin(), exe().imports().end(),
                                  [&](const ImportedDll& d) { return lower(d.name) == name; });
    // This has to stop the test, because the next check dereferences the iterator.
    ASSERT_NE(dll, exe().imports().end()) << name;
    EXPECT_NE(std::find(dll->functions.begin(), dll->functions.end(), function), dll->functions.end())
        << function << " from " << name;
  }
}

TEST(WindowsExe, CarriesExactlyItsOwnResources) {
  // type, id, language; the tree orders types and ids ascending.
  const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> expected{
      {RtIcon, 30001, LangNeutral},  {RtIcon, 30002, LangNeutral},  {RtIcon, 30003, LangNeutral},
      {RtGroupIcon, 1, LangNeutral}, {RtVersion, 1, LangEnglishUs}, {RtManifest, 1, LangNeutral},
  };
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> found;
  for (const Resource& r : exe().resources()) {
    // A resource named by text is reported here with its name, and is still added to the list, so
    // it also counts in the comparison at the end.
    EXPECT_TRUE(r.typeName.empty() && r.name.empty())
        << "a resource named by text: " << narrow(r.typeName) << "/" << narrow(r.name);
    found.emplace_back(r.type, r.id, r.language);
  }
  // Comparing whole lists makes a missing, extra, repeated or misplaced resource fail, as well as
  // one in the wrong language.
  EXPECT_EQ(found, expected);
}

// The icon images as the group lists them: id, size, colours, bits per pixel, bytes.
struct IconImage {
  std::uint16_t id;
  // Width and height alike; the images are square.
  int size;
  // The length of the palette, which is also the colour count given in the group's entry.
  int colours;
  int bits;
  std::uint32_t bytes;
};
// The byte counts follow from the other figures: 40 for the header, 4 for each colour, then the
// padded rows of bitmap and mask. For 30001 that is 40 + 8 + 32 * (4 + 4) = 304, for 30002 it is
// 40 + 64 + 32 * (16 + 4) = 744, and for 30003 it is 40 + 64 + 16 * (8 + 4) = 296. Changing a size
// or depth means changing the bytes too.
constexpr std::array<IconImage, 3> Icons{{
    {30001, 32, 2, 1, 304},
    {30002, 32, 16, 4, 744},
    {30003, 16, 16, 4, 296},
}};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// IconImage. Without it the parameter would be printed as raw bytes.
void PrintTo(const IconImage& icon, std::ostream* out) { *out << "image " << icon.id; }

TEST(WindowsExe, IconGroupListsTheThreeImagesInOrder) {
  const std::vector<std::uint8_t>& group = exe().resource(RtGroupIcon, 1).data;
  // A group is a 6-byte header and one 14-byte entry per image, here 6 + 42 = 48 bytes. The test
  // stops on any other size because the reads below use fixed offsets.
  ASSERT_EQ(group.size(), 6u + 14u * Icons.size());
  EXPECT_EQ(readU16(group, 0), 0) << "reserved";
  EXPECT_EQ(readU16(group, 2), 1) << "1: icons, not cursors";
  ASSERT_EQ(readU16(group, 4), Icons.size());
  for (std::size_t i = 0; i < Icons.size(); ++i) {
    const IconImage& icon = Icons[i];
    // The entries start at 6, 20 and 34.
    const std::size_t at = 6 + 14 * i;
    SCOPED_TRACE("entry " + std::to_string(i) + ", image " + std::to_string(icon.id));
    EXPECT_EQ(group[at], icon.size) << "width";
    EXPECT_EQ(group[at + 1], icon.size) << "height";
    EXPECT_EQ(group[at + 2], icon.colours) << "colour count";
    EXPECT_EQ(group[at + 3], 0) << "reserved";
    EXPECT_EQ(readU16(group, at + 4), 1) << "planes";
    EXPECT_EQ(readU16(group, at + 6), icon.bits) << "bits per pixel";
    EXPECT_EQ(readU32(group, at + 8), icon.bytes) << "bytes in the image";
    EXPECT_EQ(readU16(group, at + 12), icon.id) << "image id";
    EXPECT_EQ(exe().resource(RtIcon, icon.id).data.size(), readU32(group, at + 8))
        << "the group's byte count matches the image it names";
  }
}

class IconImageTest : public testing::TestWithParam<IconImage> {};

// Palette entries follow the 40-byte header as blue, green, red and a reserved byte, so the order
// is turned round here. Entry 1, for example, starts at byte 44. The caller must already have
// checked that the image is long enough.
std::array<std::uint8_t, 3> rgbAt(const std::vector<std::uint8_t>& dib, std::size_t index) {
  const std::size_t at = 40 + index * 4;
  return {dib[at + 2], dib[at + 1], dib[at]};
}

TEST_P(IconImageTest, IsAStandardIconImageWithColourBitmapAndMask) {
  const IconImage icon = GetParam();
  const std::vector<std::uint8_t>& dib = exe().resource(RtIcon, icon.id).data;
  // Everything below reads at offsets that hold only for an image of this size, so a wrong size
  // ends the test here.
  ASSERT_EQ(dib.size(), icon.bytes);
  EXPECT_EQ(readU32(dib, 0), 40u) << "BITMAPINFOHEADER";
  EXPECT_EQ(static_cast<std::int32_t>(readU32(dib, 4)), icon.size) << "width";
  EXPECT_EQ(static_cast<std::int32_t>(readU32(dib, 8)), 2 * icon.size) << "height counts colour bitmap and mask";
  EXPECT_EQ(readU16(dib, 12), 1) << "planes";
  EXPECT_EQ(readU16(dib, 14), icon.bits) << "bits per pixel";
  EXPECT_EQ(readU32(dib, 16), 0u) << "BI_RGB, uncompressed";
  // Zero is as good as the full number, since it stands for all the colours the depth allows: 2 at
  // one bit, 16 at four.
  const std::uint32_t used = readU32(dib, 32);
  EXPECT_TRUE(used == 0 || used == static_cast<std::uint32_t>(icon.colours)) << "colours used " << used;

  // Rows are padded to 32 bits, bottom row first, colour bitmap then mask.
  const auto size = static_cast<std::size_t>(icon.size);
  // Rounds the row's bits up to whole 32-bit words, then counts bytes. At 4 bits, 32 pixels are
  // 128 bits and take 16 bytes; 16 pixels take 8.
  const std::size_t colourRow = (size * static_cast<std::size_t>(icon.bits) + 31) / 32 * 4;
  // The mask has one bit per pixel whatever the colour depth. A 16-pixel row needs 2 bytes but is
  // padded to 4.
  const std::size_t maskRow = (size + 31) / 32 * 4;
  // An offset, not a count: where the colour bitmap starts, past header and palette. That is byte
  // 48 with two colours and 104 with sixteen.
  const std::size_t colours = 40 + 4 * static_cast<std::size_t>(icon.colours);
  const std::size_t mask = colours + colourRow * icon.size;
  // For image 30002 the mask starts at 104 + 16 * 32 = 616 and ends at 616 + 4 * 32 = 744. The two
  // lambdas below index by these offsets without checks of their own, so the sum must hold first.
  ASSERT_EQ(mask + maskRow * icon.size, dib.size()) << "header, palette, colour bitmap and mask fill the image";

  if (icon.colours == 16) {
    const std::array<std::array<std::uint8_t, 3>, 16> standard{{
        {0x00, 0x00, 0x00},
        {0x80, 0x00, 0x00},
        {0x00, 0x80, 0x00},
        {0x80, 0x80, 0x00},
        {0x00, 0x00, 0x80},
        {0x80, 0x00, 0x80},
        {0x00, 0x80, 0x80},
        {0xC0, 0xC0, 0xC0},
        {0x80, 0x80, 0x80},
        {0xFF, 0x00, 0x00},
        {0x00, 0xFF, 0x00},
        {0xFF, 0xFF, 0x00},
        {0x00, 0x00, 0xFF},
        {0xFF, 0x00, 0xFF},
        {0x00, 0xFF, 0xFF},
        {0xFF, 0xFF, 0xFF},
    }};
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(rgbAt(dib, i), standard[i]) << "palette entry " << i;
  } else {
    // Index 0 has to be black in both palettes, because the transparency check below takes index 0
    // to mean black.
    EXPECT_EQ(rgbAt(dib, 0), (std::array<std::uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(rgbAt(dib, 1), (std::array<std::uint8_t, 3>{0xFF, 0xFF, 0xFF}));
  }

  // Takes y from the top, while the rows are stored from the bottom, hence the flipped row number.
  auto colourIndex = [&](int x, int y) {
    const std::size_t bit = static_cast<std::size_t>(x) * icon.bits;
    const std::uint8_t byte = dib[colours + colourRow * (icon.size - 1 - y) + bit / 8];
    // The leftmost pixel sits in the highest bits. At 4 bits, x = 4 starts at bit 16 and is
    // shifted down by 4, while x = 5 starts at bit 20 and is shifted by 0; both come from byte 2
    // of the row.
    return (byte >> (8 - icon.bits - bit % 8)) & ((1 << icon.bits) - 1);
  };
  // A set mask bit keeps what is on the screen. The rows are flipped as in the colour bitmap, and
  // x = 0 is the top bit of its byte.
  auto transparent = [&](int x, int y) {
    const std::uint8_t byte = dib[mask + maskRow * (icon.size - 1 - y) + x / 8];
    return ((byte >> (7 - x % 8)) & 1) != 0;
  };
  int clear = 0;
  for (int y = 0; y < icon.size; ++y) {
    for (int x = 0; x < icon.size; ++x) {
      if (!transparent(x, y)) continue;
      ++clear;
      // A transparent pixel must be black in the colour bitmap, or Windows would
      // XOR its colour over whatever lies behind the icon.
      EXPECT_EQ(colourIndex(x, y), 0) << "transparent pixel (" << x << ", " << y << ") is not black";
    }
  }
  const int last = icon.size - 1;
  EXPECT_TRUE(transparent(0, 0) && transparent(last, 0) && transparent(0, last) && transparent(last, last))
      << "the background round the glyph is transparent";
  // The limit is 768 clear pixels of 1024 at size 32, and 192 of 256 at size 16; reaching it
  // already fails. It catches an image whose mask leaves little or nothing to see.
  EXPECT_LT(clear, icon.size * icon.size * 3 / 4) << "the glyph covers a good part of the image";
}

// The ids make the test names, such as Icon30001, so they have to be unique in the table.
INSTANTIATE_TEST_SUITE_P(EachImage, IconImageTest, testing::ValuesIn(Icons),
                         [](const testing::TestParamInfo<IconImage>& image) {
                           return "Icon" + std::to_string(image.param.id);
                         });

// The version block's layout, as a list of what is wrong with it: empty when it is as
// it must be.
std::vector<std::string> versionProblems(const VersionNode& root) {
  // Problems are gathered rather than asserted, so the same check can pass the real block and be
  // shown to reject altered ones. It returns early only where later steps would index children
  // that are not there.
  std::vector<std::string> problems;
  // The condition is worked out before the call, so one that indexes into the block needs its size
  // checked beforehand.
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) problems.push_back(what);
  };
  expect(root.key == u"VS_VERSION_INFO" && root.type == 0, "the root is not VS_VERSION_INFO");
  // Thirteen fields of 4 bytes make 52. The size is checked first because each field is read at a
  // fixed offset.
  if (root.value.size() != 52) {
    problems.emplace_back("the fixed part is not a VS_FIXEDFILEINFO");
  } else {
    // Field, offset, value.
    const std::vector<std::tuple<const char*, std::size_t, std::uint32_t>> fixed{
        {"signature", 0, 0xFEEF04BD},
        {"structure version", 4, 0x00010000},
        {"file version (high)", 8, 0x00010000},
        {"file version (low)", 12, 0},
        {"product version (high)", 16, 0x00010000},
        {"product version (low)", 20, 0},
        {"file flags mask", 24, 0},
        {"file flags", 28, 0},
        {"file OS", 32, 4},
        {"file type", 36, 1},
        {"file subtype", 40, 0},
        {"file date (high)", 44, 0},
        {"file date (low)", 48, 0},
    };
    for (const auto& [field, offset, value] : fixed) {
      expect(readU32(root.value, offset) == value, std::string("fixed part: ") + field);
    }
  }
  if (root.children.size() != 2) {
    problems.emplace_back("not exactly two blocks under the root");
    return problems;
  }
  const VersionNode& var = root.children[0];
  const VersionNode& strings = root.children[1];
  expect(var.key == u"VarFileInfo", "the first block is not VarFileInfo");
  expect(strings.key == u"StringFileInfo", "the second block is not StringFileInfo");
  // The count is tested first, so the first child is not touched when there is none.
  const bool oneTranslation = var.children.size() == 1 && var.children[0].key == u"Translation" &&
                              var.children[0].type == 0 && var.children[0].value.size() == 4;
  expect(oneTranslation, "VarFileInfo does not hold one Translation of one language");
  if (oneTranslation) {
    // Code page 1200 is 0x04B0, so this pair has to agree with the table's key below, 040904B0.
    expect(readU16(var.children[0].value, 0) == 0x0409 && readU16(var.children[0].value, 2) == 1200,
           "the translation is not 0x0409 / 1200");
  }
  if (strings.children.size() != 1 || strings.children[0].key != u"040904B0") {
    problems.emplace_back("StringFileInfo does not hold the one table 040904B0");
    return problems;
  }
  const std::vector<VersionNode>& table = strings.children[0].children;
  // An empty value means any text that names the maker or the product.
  const std::vector<std::pair<std::u16string, std::u16string>> keys{
      {u"CompanyName", u""},        {u"ProductName", u""},         {u"FileVersion", u"1.00"},
      {u"ProductVersion", u"1.00"}, {u"InternalName", u"Quenlow"}, {u"OriginalFilename", u"Quenlow.exe"},
  };
  expect(table.size() == keys.size(), "the string table does not hold exactly six keys");
  // A table of the wrong length was reported above; the smaller count keeps the loop inside both
  // lists.
  for (std::size_t i = 0; i < std::min(table.size(), keys.size()); ++i) {
    const VersionNode& entry = table[i];
    const std::string name = narrow(keys[i].first);
    expect(entry.key == keys[i].first, "key " + std::to_string(i + 1) + " is not " + name);
    expect(entry.type == 1, name + " is not text");
    // The value length counts characters with the terminator, so 1.00 has to give 5. The test for
    // an empty value comes first because such a value has no last two bytes to read.
    expect(!entry.value.empty() && entry.valueLength == entry.text().size() + 1 &&
               readU16(entry.value, entry.value.size() - 2) == 0,
           name + "'s value is not one zero-terminated text");
    expect(keys[i].second.empty() ? !entry.text().empty() : entry.text() == keys[i].second,
           name + " has the value \"" + narrow(entry.text()) + "\"");
  }
  return problems;
}

VersionNode exeVersionBlock() { return parseVersionBlock(exe().resource(RtVersion, 1).data); }

TEST(WindowsExe, VersionBlockIsLaidOutAsRequired) {
  EXPECT_EQ(versionProblems(exeVersionBlock()), std::vector<std::string>{});
}

// Writes a node back as bytes, so that altered blocks can go through the reader again.
std::vector<std::uint8_t> serialize(const VersionNode& node) {
  // Room for the header, which is filled in at the end, when the length is known.
  std::vector<std::uint8_t> out(6);
  auto put16 = [&](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  // Rounds up to a multiple of 4, so 30 bytes become 32. The count starts at this node's own first
  // byte, which works for nested nodes because a child is inserted only at a multiple of 4.
  auto pad = [&] { out.resize((out.size() + 3) & ~std::size_t{3}); };
  for (char16_t c : node.key) put16(c);
  put16(0);
  pad();
  out.insert(out.end(), node.value.begin(), node.value.end());
  for (const VersionNode& child : node.children) {
    // Padding goes before a child, not after it, so a node's length leaves out any padding that
    // follows its last child.
    pad();
    const std::vector<std::uint8_t> bytes = serialize(child);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  const auto length = static_cast<std::uint16_t>(out.size());
  // The value length is copied as it stands, so an alteration that resizes a value must set it as
  // well.
  const std::array<std::uint16_t, 3> header{length, node.valueLength, node.type};
  for (std::size_t i = 0; i < 3; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(header[i]);
    out[2 * i + 1] = static_cast<std::uint8_t>(header[i] >> 8);
  }
  return out;
}

// The check above must catch the faults a resource compiler could make; each case
// alters the exe's own block and names the problem it must report.
TEST(VersionBlockCheck, CatchesEachFaultInAnAlteredBlock) {
  // Captures nothing, so it can convert to the plain function pointer that the alterations take.
  // It relies on StringFileInfo being the second block.
  auto table = [](VersionNode& root) -> std::vector<VersionNode>& { return root.children[1].children[0].children; };
  struct Case {
    const char* name;
    void (*alter)(VersionNode&, std::vector<VersionNode>& (*)(VersionNode&));
    const char* problem;
  };
  // Single bytes are enough for some faults, as numbers are stored low byte first: 0xE4 over 0xB0
  // turns 0x04B0, which is 1200, into 0x04E4, which is 1252. The two swapped keys both have the
  // value 1.00, so only the check on key order can notice them.
  const std::vector<Case> cases{
      {"StringFileInfo first", [](VersionNode& r, auto) { std::swap(r.children[0], r.children[1]); },
       "the first block is not VarFileInfo"},
      {"a seventh key", [](VersionNode& r, auto t) { t(r).push_back(t(r).front()); },
       "the string table does not hold exactly six keys"},
      {"keys out of order", [](VersionNode& r, auto t) { std::swap(t(r)[2], t(r)[3]); }, "key 3 is not FileVersion"},
      {"code page 1252", [](VersionNode& r, auto) { r.children[0].children[0].value[2] = 0xE4; },
       "the translation is not 0x0409 / 1200"},
      {"file type DLL", [](VersionNode& r, auto) { r.value[36] = 2; }, "fixed part: file type"},
      {"product version 1.0.0.1", [](VersionNode& r, auto) { r.value[20] = 1; }, "fixed part: product version (low)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsed afresh for each case, so that alterations do not pile up.
    VersionNode altered = exeVersionBlock();
    c.alter(altered, table);
    const std::vector<std::string> problems = versionProblems(parseVersionBlock(serialize(altered)));
    // The named problem only has to be among those reported, since one fault can cause several:
    // swapping the two blocks upsets both block names and more.
    EXPECT_NE(std::find(problems.begin(), problems.end(), c.problem), problems.end())
        << "expected \"" << c.problem << "\"; got " << testing::PrintToString(problems);
  }
}

TEST(WindowsExe, ManifestDeclaresDpiAwarenessAndCommonControls6) {
  const std::vector<std::uint8_t>& data = exe().resource(RtManifest, 1).data;
  const std::string manifest(data.begin(), data.end());
  // Searching backwards from position 0 can match only at the very start, so even a byte order
  // mark before the declaration fails.
  EXPECT_EQ(manifest.rfind("<?xml", 0), 0u) << "starts with the XML declaration";
  for (const char* needed : {
           R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true</dpiAware>)",
           R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
           R"(publicKeyToken="6595b64144ccf1df")",
           R"(processorArchitecture="x86")",
           R"(<requestedExecutionLevel level="asInvoker")",
       }) {
    // The match is on exact text, so other spacing, quotes or attribute order would fail even
    // where the XML means the same.
    EXPECT_NE(manifest.find(needed), std::string::npos) << needed;
  }
}

}  // namespace
}  // namespace quenlow::pe
