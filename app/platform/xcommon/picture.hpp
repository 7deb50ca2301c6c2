// Decodes the window's JPEG picture into the pixel layout of an X server's image
// format, once, so that uploading it is a plain copy.
//
// Implements: baseline JPEG through TurboJPEG; any TrueColor layout of 8, 16, 24
// or 32 bits per pixel in either byte order, with direct decoding (no conversion
// pass) for the usual 24- and 32-bit ones. Does not implement: palettes
// (PseudoColor visuals), which no desktop of today uses.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "platform/platform.hpp"

namespace quenlow::platform::xcommon {

// How an X server stores one Z-format pixel, from its connection setup and the
// window's visual.
struct PixelLayout {
  int bitsPerPixel = 32;
  int scanlinePad = 32;
  bool msbFirst = false;
  std::uint32_t redMask = 0xff0000;
  std::uint32_t greenMask = 0x00ff00;
  std::uint32_t blueMask = 0x0000ff;
};

// Leaves the bytes a vector grows by as they were: the decoder writes every pixel,
// and zeroing a megabyte first only for it to be overwritten costs the start-up.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
};

struct PackedPicture {
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes per row, padded as the layout asks; the padding is zero
  std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>> bytes;
};

// The pixel value of a colour in the layout.
std::uint32_t pixelValue(const Rgb& colour, const PixelLayout& layout);

// Throws PlatformError for bytes that are not a JPEG it can decode (one larger than
// MaxPictureSide either way included), or a layout it cannot store.
PackedPicture decodePicture(std::span<const std::uint8_t> jpeg, const PixelLayout& layout);

}  // namespace quenlow::platform::xcommon
