// The picture as it is embedded in the program: a baseline JPEG the window can show
// one to one. Its frame's size, sampling and colours are what TurboJPEG's header reading
// says, as the program's decoder will see them; what the file itself must hold beyond
// that (a JFIF 1.00 header, baseline coding, its tables, one scan, no other segments)
// no decoder reports, so the markers are read here one by one.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "program/form1.hpp"

namespace quenlow::testing {
namespace {

// The body is a view into the picture's own bytes, not a copy, so a segment must not outlive them.
struct Segment {
  std::uint8_t marker;
  std::span<const std::uint8_t> body;  // after the length field
};

// JPEG stores numbers high byte first: 0x02 0xBA gives 2 * 256 + 186 = 698. The caller must make
// sure that at + 1 is still inside p.
int be16(std::span<const std::uint8_t> p, std::size_t at) { return (p[at] << 8) | p[at + 1]; }

class PictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    picture = form1Description().picture;
    ASSERT_GE(picture.size(), 4u);
    ASSERT_EQ(picture[0], 0xFF);
    ASSERT_EQ(picture[1], 0xD8) << "no SOI";
    std::size_t at = 2;
    while (at + 4 <= picture.size()) {
      ASSERT_EQ(picture[at], 0xFF) << "marker expected at " << at;
      const std::uint8_t marker = picture[at + 1];
      // The length counts its own two bytes but not the marker's two. A 14-byte body has length
      // 16: with its marker at 2 the body runs from 6 up to 20, where the next marker stands.
      const int length = be16(picture, at + 2);
      ASSERT_LE(at + 2 + length, picture.size());
      segments.push_back({marker, picture.subspan(at + 4, length - 2)});
      at += 2 + length;
      // Coded data without a length follows the scan header, so the walk by lengths has to stop
      // here, with at on the first byte of that data.
      if (marker == 0xDA) break;
    }
    ASSERT_FALSE(segments.empty());
    ASSERT_EQ(segments.back().marker, 0xDA) << "no scan";
    scanData = picture.subspan(at);
  }

  std::vector<Segment> of(std::uint8_t marker) const {
    std::vector<Segment> out;
    for (const Segment& s : segments) {
      if (s.marker == marker) out.push_back(s);
    }
    return out;
  }

  std::span<const std::uint8_t> picture;
  std::vector<Segment> segments;
  std::span<const std::uint8_t> scanData;
};

TEST_F(PictureTest, OpensWithAJfif100HeaderOfSquarePixelsAndNoThumbnail) {
  ASSERT_EQ(segments.front().marker, 0xE0);
  const auto app0 = segments.front().body;
  ASSERT_EQ(app0.size(), 14u);
  EXPECT_EQ(std::vector<std::uint8_t>(app0.begin(), app0.begin() + 5),
            (std::vector<std::uint8_t>{'J', 'F', 'I', 'F', 0}));
  EXPECT_EQ(app0[5], 1);  // version 1.00
  EXPECT_EQ(app0[6], 0);
  EXPECT_EQ(app0[7], 0);  // no unit: an aspect ratio
  EXPECT_EQ(be16(app0, 8), 96);
  EXPECT_EQ(be16(app0, 10), 96);
  EXPECT_EQ(app0[12], 0);  // no thumbnail
  EXPECT_EQ(app0[13], 0);
}

TEST_F(PictureTest, IsA698By483FrameInYCbCrWithoutSubsampling) {
  const std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), &tjDestroy);
  ASSERT_NE(decoder, nullptr);
  int width = 0;
  int height = 0;
  int subsampling = -1;
  int colourspace = -1;
  ASSERT_EQ(tjDecompressHeader3(decoder.get(), picture.data(), static_cast<unsigned long>(picture.size()), &width,
                                &height, &subsampling, &colourspace),
            0)
      << tjGetErrorStr2(decoder.get());
  EXPECT_EQ(width, 698);
  EXPECT_EQ(height, 483);
  EXPECT_EQ(subsampling, TJSAMP_444) << "chrominance sampled as finely as luminance";
  EXPECT_EQ(colourspace, TJCS_YCbCr);
}

TEST_F(PictureTest, IsBaselineWithItsOwnChrominanceTable) {
  // TurboJPEG's header reading does not say how the frame is coded.
  EXPECT_TRUE(of(0xC1).empty() && of(0xC2).empty() && of(0xC3).empty()) << "not baseline";
  const auto frames = of(0xC0);
  ASSERT_EQ(frames.size(), 1u);
  const auto sof = frames[0].body;
  EXPECT_EQ(sof[0], 8);  // bits per sample
  ASSERT_EQ(sof[5], 3);
  std::map<int, int> tables;
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(sof[6 + 3 * c], c + 1);  // Y, Cb, Cr
    tables[c] = sof[8 + 3 * c];
  }
  EXPECT_EQ(tables[0], 0);
  EXPECT_EQ(tables[1], 1);  // chrominance has a table of its own
  EXPECT_EQ(tables[2], 1);
}

TEST_F(PictureTest, HasTwoEightBitQuantisationTablesAndFourHuffmanTables) {
  std::vector<int> ids;
  for (const Segment& s : of(0xDB)) {
    // Tables may share a segment. One with 8-bit entries takes 65 bytes: precision and id in the
    // halves of the first, then 64 entries.
    for (std::size_t at = 0; at < s.body.size(); at += 65) {
      EXPECT_EQ(s.body[at] >> 4, 0) << "not 8-bit";
      ids.push_back(s.body[at] & 0x0F);
    }
  }
  EXPECT_EQ(ids, (std::vector<int>{0, 1}));
  int huffman = 0;
  for (const Segment& s : of(0xC4)) {
    std::size_t at = 0;
    while (at < s.body.size()) {
      int count = 0;
      // Byte 0 holds class and id, the next sixteen count the codes of each length, and one symbol
      // per code follows: with 12 codes the next table starts 29 bytes on.
      for (int i = 1; i <= 16; ++i) count += s.body[at + i];
      at += 17 + count;
      ++huffman;
    }
  }
  EXPECT_EQ(huffman, 4);
}

TEST_F(PictureTest, HasOneInterleavedScanWithoutRestartsAndEndsAtEoi) {
  EXPECT_TRUE(of(0xDD).empty()) << "restart interval";
  for (const Segment& s : segments) {
    EXPECT_FALSE(s.marker >= 0xE1 && s.marker <= 0xEF) << "extra APP segment";
    EXPECT_NE(s.marker, 0xFE) << "comment";
  }
  ASSERT_EQ(of(0xDA).size(), 1u);
  EXPECT_EQ(of(0xDA)[0].body[0], 3);  // all three components in the one scan
  ASSERT_GE(scanData.size(), 2u);
  // The last two bytes are left to the EOI checks below. Before them a 0xFF is data only with a
  // stuffed 0x00 behind it; anything else is a marker, a restart included.
  for (std::size_t i = 0; i + 2 < scanData.size(); ++i) {
    if (scanData[i] != 0xFF) continue;
    const std::uint8_t next = scanData[i + 1];
    ASSERT_TRUE(next == 0x00) << "marker 0xFF" << std::hex << int(next) << " inside the scan at " << i;
  }
  EXPECT_EQ(scanData[scanData.size() - 2], 0xFF);
  EXPECT_EQ(scanData[scanData.size() - 1], 0xD9) << "does not end at EOI";
}

}  // namespace
}  // namespace quenlow::testing
