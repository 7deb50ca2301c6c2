// The picture decoded into the pixel layouts X servers use, against Qt's own JPEG decoder.
#include <gtest/gtest.h>
#include <malloc.h>

#include <QImage>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/xcommon/picture.hpp"
#include "program/form1.hpp"

namespace quenlow::platform::xcommon {
namespace {

// Decodes the form's picture into several pixel layouts and compares every pixel with Qt's
// decoding of the same bytes. The reference supplies RGB triples, pixelValue turns each into the
// value a layout should hold, and storedAt reads back what decodePicture wrote. Further tests
// check colour scaling and the errors raised for bad data, an unsupported layout and oversized
// dimensions.
QImage reference() {
  const auto picture = form1Description().picture;
  QImage image = QImage::fromData(picture.data(), static_cast<int>(picture.size()), "JPG");
  // A failed decode stays a null image through the conversion, which the caller asserts on before
  // reading rows.
  return image.convertToFormat(QImage::Format_RGB888);
}

// Reads the pixel the decoder stored at (x, y) back as a value, in the layout's byte order.
std::uint32_t storedAt(const PackedPicture& picture, const PixelLayout& layout, int x, int y) {
  const int bytes = layout.bitsPerPixel / 8;
  const std::uint8_t* at =
      picture.bytes.data() + static_cast<std::size_t>(y) * picture.stride + static_cast<std::size_t>(x) * bytes;
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    // Assembling the value byte by byte makes the result independent of the host's byte order. For
    // a 16-bit layout the shifts are 8 then 0 when the most significant byte comes first, so F8 00
    // reads as 0xf800; otherwise they are 0 then 8.
    const int shift = layout.msbFirst ? 8 * (bytes - 1 - i) : 8 * i;
    value |= static_cast<std::uint32_t>(at[i]) << shift;
  }
  return value;
}

struct LayoutCase {
  const char* name;
  PixelLayout layout;
};

// The values run bits per pixel, scanline pad in bits, most significant byte first, then the red,
// green and blue masks.
const LayoutCase Layouts[] = {
    // Xvfb's and nearly every desktop's: decoded directly.
    {"bgrx_32_lsb", {32, 32, false, 0xff0000, 0x00ff00, 0x0000ff}},
    {"xrgb_32_msb", {32, 32, true, 0xff0000, 0x00ff00, 0x0000ff}},
    {"rgbx_32_lsb_swapped_masks", {32, 32, false, 0x0000ff, 0x00ff00, 0xff0000}},
    {"packed_24_lsb", {24, 32, false, 0xff0000, 0x00ff00, 0x0000ff}},
    // Packed pixel by pixel.
    {"rgb565_lsb", {16, 32, false, 0xf800, 0x07e0, 0x001f}},
    {"rgb565_msb", {16, 32, true, 0xf800, 0x07e0, 0x001f}},
    {"rgb101010_lsb", {32, 32, false, 0x3ff00000, 0x000ffc00, 0x000003ff}},
};

TEST(PictureDecode, EveryLayoutHoldsThePicturesPixels) {
  const QImage expected = reference();
  ASSERT_FALSE(expected.isNull()) << "Qt cannot decode the picture for the comparison";
  for (const LayoutCase& c : Layouts) {
    SCOPED_TRACE(c.name);
    const PackedPicture picture = decodePicture(form1Description().picture, c.layout);
    ASSERT_EQ(picture.width, 698);
    ASSERT_EQ(picture.height, 483);
    // Rows padded to the scanline unit.
    EXPECT_EQ(picture.stride % (c.layout.scanlinePad / 8), 0);
    // At 24 bits a row needs 698 * 3 = 2094 bytes, which a 32-bit pad raises to at least 2096.
    EXPECT_GE(picture.stride, picture.width * c.layout.bitsPerPixel / 8);
    // Mismatches are counted, since an expectation per pixel could report 337134 failures for one
    // layout.
    int wrong = 0;
    for (int y = 0; y < picture.height; ++y) {
      // Fetched anew for each row because QImage pads its rows too, so the end of one is not the
      // start of the next.
      const std::uint8_t* rgb = expected.constScanLine(y);
      for (int x = 0; x < picture.width; ++x, rgb += 3) {
        const Rgb colour{rgb[0], rgb[1], rgb[2]};
        // Bits outside the masks, such as the top byte of a 32-bit pixel with 8-bit channels,
        // carry no colour and may hold anything.
        const std::uint32_t mask = c.layout.redMask | c.layout.greenMask | c.layout.blueMask;
        if ((storedAt(picture, c.layout, x, y) & mask) != pixelValue(colour, c.layout)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(PictureDecode, RowsPaddingIsZeroWhereTheStrideExceedsTheRow) {
  // Memory the allocator hands out is filled with a non-zero byte, so padding
  // left as it was allocated shows (AddressSanitizer fills it by itself).
  mallopt(M_PERTURB, 0x5a);
  // 698 pixels of 3 bytes in rows padded to 4 bytes: 2 bytes of padding a row.
  const PixelLayout packed24{24, 32, false, 0xff0000, 0x00ff00, 0x0000ff};
  const PackedPicture picture = decodePicture(form1Description().picture, packed24);
  mallopt(M_PERTURB, 0);
  ASSERT_EQ(picture.stride, 2096);
  int nonZero = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int at = picture.width * 3; at < picture.stride; ++at) {
      if (picture.bytes[static_cast<std::size_t>(y) * picture.stride + at] != 0) ++nonZero;
    }
  }
  EXPECT_EQ(nonZero, 0);
}

TEST(PictureDecode, ColoursScaleToTheMasksWidth) {
  const PixelLayout rgb565{16, 32, false, 0xf800, 0x07e0, 0x001f};
  EXPECT_EQ(pixelValue(Rgb{255, 255, 255}, rgb565), 0xffffu);
  EXPECT_EQ(pixelValue(Rgb{255, 0, 0}, rgb565), 0xf800u);
  // Green has six bits here: 128 of 255 scales to about 31.6 of 63, stored as 32 and shifted past
  // blue's five bits.
  EXPECT_EQ(pixelValue(Rgb{0, 128, 0}, rgb565), 32u << 5);
  EXPECT_EQ(pixelValue(Rgb{0xF0, 0xF0, 0xF0}, PixelLayout{}), 0xf0f0f0u);
}

TEST(PictureDecode, WhatCannotBeDecodedOrStoredIsAPlatformError) {
  const std::vector<std::uint8_t> notJpeg{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
  EXPECT_THROW(decodePicture(notJpeg, PixelLayout{}), PlatformError);
  EXPECT_THROW(decodePicture({}, PixelLayout{}), PlatformError);
  const auto picture = form1Description().picture;
  const std::vector<std::uint8_t> truncated(picture.begin(), picture.begin() + 200);
  EXPECT_THROW(decodePicture(truncated, PixelLayout{}), PlatformError);
  // The picture is whole here, so the error must come from the layout, whose pixels are smaller
  // than a byte.
  EXPECT_THROW(decodePicture(picture, PixelLayout{4, 32, false, 0x8, 0x4, 0x2}), PlatformError);
}

// The picture with its frame header claiming another size; the scan is left as it is.
std::vector<std::uint8_t> claiming(int width, int height) {
  const auto picture = form1Description().picture;
  std::vector<std::uint8_t> bytes(picture.begin(), picture.end());
  // Starts past the two-byte start-of-image marker and stops early enough that the last byte
  // written, at + 8, stays inside the data.
  for (std::size_t at = 2; at + 9 < bytes.size(); ++at) {
    if (bytes[at] != 0xFF || bytes[at + 1] != 0xC0) continue;
    // Length, precision, then the height and the width, big-endian.
    bytes[at + 5] = static_cast<std::uint8_t>(height >> 8);
    // The cast keeps the low byte: 65500 is 0xFFDC, stored as FF DC.
    bytes[at + 6] = static_cast<std::uint8_t>(height);
    bytes[at + 7] = static_cast<std::uint8_t>(width >> 8);
    bytes[at + 8] = static_cast<std::uint8_t>(width);
    return bytes;
  }
  // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
  // and the bytes go back unchanged.
  ADD_FAILURE() << "the picture has no baseline frame header";
  return bytes;
}

TEST(PictureDecode, APictureLargerThanAnyScreenIsRefusedByItsHeaderAlone) {
  struct Claim {
    int width, height;
    bool refused;
  };
  // The bound itself is allowed and one more is refused, with each side tried alone so that a
  // check on only one would show.
  const Claim claims[] = {
      {65500, 65500, true},
      {MaxPictureSide + 1, 483, true},
      {698, MaxPictureSide + 1, true},
      {MaxPictureSide, 483, false},
  };
  for (const Claim& c : claims) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    // Stays empty when decoding succeeds, which then counts as not refused.
    std::string refusal;
    try {
      static_cast<void>(decodePicture(claiming(c.width, c.height), PixelLayout{}));
    } catch (const PlatformError& error) {
      refusal = error.what();
    }
    // One within the bound is decoded, or fails on its scan, which no longer fits it.
    EXPECT_EQ(refusal.find("more than 16384 either way") != std::string::npos, c.refused) << refusal;
  }
}

}  // namespace
}  // namespace quenlow::platform::xcommon
