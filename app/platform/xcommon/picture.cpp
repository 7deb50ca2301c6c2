// Decoding of the window's picture; see picture.hpp.
#include "platform/xcommon/picture.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>
#include <string>

namespace quenlow::platform::xcommon {
namespace {

// Turns a JPEG into rows of pixels packed as an X server's layout asks. decodePicture() checks the
// layout and the image's header, sizes the buffer, then lets TurboJPEG write straight into it
// where directFormat() finds a match. Otherwise it decodes to RGB and packs each pixel with
// pixelValue() and store(). The decoder handle is released on every way out, exceptions included.
struct TjHandle {
  void operator()(void* handle) const { tjDestroy(handle); }
};

// Scales 0..255 to the mask's own range, rounding to nearest, and moves it into place. For mask
// 0xf800 the shift is 11 and the maximum 31, so channel 128 gives (3968 + 127) / 255 = 16, stored
// as 0x8000. The mask's bits must be contiguous. An empty mask returns early because its shift
// would be 32, the full width of the type.
std::uint32_t scaled(std::uint8_t channel, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const std::uint32_t maximum = mask >> shift;
  return ((channel * maximum + 127) / 255) << shift;
}

// The TurboJPEG format whose bytes in memory are exactly the layout's pixels, if
// there is one.
std::optional<TJPF> directFormat(const PixelLayout& layout) {
  const bool rgbMasks = layout.redMask == 0xff0000 && layout.greenMask == 0xff00 && layout.blueMask == 0xff;
  const bool bgrMasks = layout.redMask == 0xff && layout.greenMask == 0xff00 && layout.blueMask == 0xff0000;
  if (!rgbMasks && !bgrMasks) return std::nullopt;
  if (layout.bitsPerPixel == 32) {
    // A pixel 0x00RRGGBB stored low byte first lies in memory as B, G, R, unused: hence BGRX, and
    // XRGB for the opposite order.
    if (rgbMasks) return layout.msbFirst ? TJPF_XRGB : TJPF_BGRX;
    return layout.msbFirst ? TJPF_XBGR : TJPF_RGBX;
  }
  if (layout.bitsPerPixel == 24) {
    if (rgbMasks) return layout.msbFirst ? TJPF_RGB : TJPF_BGR;
    return layout.msbFirst ? TJPF_BGR : TJPF_RGB;
  }
  return std::nullopt;
}

// Writes the low `bytes` bytes of the value: 0xf800 in two bytes becomes f8 00 with msbFirst, 00
// f8 without.
void store(std::uint8_t* out, std::uint32_t value, int bytes, bool msbFirst) {
  for (int i = 0; i < bytes; ++i) {
    const int shift = msbFirst ? 8 * (bytes - 1 - i) : 8 * i;
    out[i] = static_cast<std::uint8_t>(value >> shift);
  }
}

}  // namespace

std::uint32_t pixelValue(const Rgb& colour, const PixelLayout& layout) {
  return scaled(colour.red, layout.redMask) | scaled(colour.green, layout.greenMask) |
         scaled(colour.blue, layout.blueMask);
}

PackedPicture decodePicture(std::span<const std::uint8_t> jpeg, const PixelLayout& layout) {
  const int bpp = layout.bitsPerPixel;
  // Whole bytes are assumed by every division by 8 below. A pad of 0 passes the remainder test, so
  // it needs its own check before it becomes a divisor.
  if ((bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) || layout.scanlinePad % 8 != 0 || layout.scanlinePad <= 0) {
    throw PlatformError("the X server's pixel format (" + std::to_string(bpp) + " bits per pixel) is not supported");
  }
  const std::unique_ptr<void, TjHandle> handle(tjInitDecompress());
  if (!handle) throw PlatformError("cannot start the JPEG decoder");

  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colourspace = 0;
  // TurboJPEG 2.1 takes a non-const buffer though it never writes to it.
  auto* source = const_cast<unsigned char*>(jpeg.data());
  const auto size = static_cast<unsigned long>(jpeg.size());
  if (tjDecompressHeader3(handle.get(), source, size, &width, &height, &subsampling, &colourspace) != 0 || width <= 0 ||
      height <= 0) {
    throw PlatformError("the window's picture is not a JPEG image");
  }
  // Checked before anything is allocated, since the header's sizes decide how much memory is
  // taken.
  if (width > MaxPictureSide || height > MaxPictureSide) {
    throw PlatformError("the window's picture cannot be decoded: it is " + std::to_string(width) + " x " +
                        std::to_string(height) + " pixels, more than " + std::to_string(MaxPictureSide) +
                        " either way");
  }

  PackedPicture picture;
  picture.width = width;
  picture.height = height;
  const int padBytes = layout.scanlinePad / 8;
  // Rounds the row up to a whole number of pad units: 5 pixels of 24 bits padded to 32 take 15
  // bytes, and (15 + 3) / 4 * 4 makes 16.
  picture.stride = (width * (bpp / 8) + padBytes - 1) / padBytes * padBytes;
  // The vector's allocator leaves these bytes unset, so whatever the decoder skips has to be
  // filled by hand.
  picture.bytes.resize(static_cast<std::size_t>(picture.stride) * static_cast<std::size_t>(height));
  // The decoder writes the pixels alone; the rows' padding goes to the X server too.
  const auto rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp / 8);
  if (rowBytes < static_cast<std::size_t>(picture.stride)) {
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row = picture.bytes.data() + static_cast<std::size_t>(y) * picture.stride;
      std::fill(row + rowBytes, row + picture.stride, std::uint8_t{0});
    }
  }

  // The stride is passed as the pitch, so each decoded row starts past the previous row's padding.
  if (const auto format = directFormat(layout)) {
    if (tjDecompress2(handle.get(), source, size, picture.bytes.data(), width, picture.stride, height, *format, 0) !=
        0) {
      throw PlatformError(std::string("the window's picture cannot be decoded: ") + tjGetErrorStr2(handle.get()));
    }
    return picture;
  }

  // Any other layout: decode to RGB, then pack pixel by pixel.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(height));
  if (tjDecompress2(handle.get(), source, size, rgb.data(), width, width * 3, height, TJPF_RGB, 0) != 0) {
    throw PlatformError(std::string("the window's picture cannot be decoded: ") + tjGetErrorStr2(handle.get()));
  }
  const int bytes = bpp / 8;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = rgb.data() + static_cast<std::size_t>(y) * width * 3;
    std::uint8_t* out = picture.bytes.data() + static_cast<std::size_t>(y) * picture.stride;
    for (int x = 0; x < width; ++x, in += 3, out += bytes) {
      store(out, pixelValue(Rgb{in[0], in[1], in[2]}, layout), bytes, layout.msbFirst);
    }
  }
  return picture;
}

}  // namespace quenlow::platform::xcommon
