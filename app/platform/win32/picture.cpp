// The window's picture, decoded by WIC on a thread of its own while the window is made.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <wincodec.h>
// clang-format on

#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "platform/win32/state.hpp"

namespace quenlow::platform::win32 {
namespace {

template <typename T>
void release(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// Decodes into a bitmap of the screen's own format: WIC's decoder is made by its class
// id, which skips the factory's search of every registered decoder, and a baseline JPEG
// comes out of it as 24-bit BGR, a DIB's own layout, which GDI converts once here rather
// than at every paint (under Wine a paint that comes later shows as flicker).
HRESULT decodeJpeg(PictureJob& job) {
  const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, job.bytes.size());
  if (memory == nullptr) return E_OUTOFMEMORY;
  std::memcpy(GlobalLock(memory), job.bytes.data(), job.bytes.size());
  GlobalUnlock(memory);
  IStream* stream = nullptr;
  // The stream frees the copy when it is released.
  HRESULT result = CreateStreamOnHGlobal(memory, TRUE, &stream);
  if (FAILED(result)) {
    GlobalFree(memory);
    return result;
  }
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  UINT width = 0;
  UINT height = 0;
  WICPixelFormatGUID format{};
  result = CoCreateInstance(CLSID_WICJpegDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IWICBitmapDecoder,
                            reinterpret_cast<void**>(&decoder));
  if (SUCCEEDED(result)) result = decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand);
  if (SUCCEEDED(result)) result = decoder->GetFrame(0, &frame);
  if (SUCCEEDED(result)) result = frame->GetSize(&width, &height);
  // Refused before anything is allocated for it (see MaxPictureSide).
  if (SUCCEEDED(result) && (width > MaxPictureSide || height > MaxPictureSide)) {
    result = WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
  }
  if (SUCCEEDED(result)) result = frame->GetPixelFormat(&format);
  IWICFormatConverter* converter = nullptr;
  IWICBitmapSource* source = frame;
  if (SUCCEEDED(result) && !IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) {
    // A greyscale or CMYK JPEG takes a converter.
    IWICImagingFactory* factory = nullptr;
    result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(result)) result = factory->CreateFormatConverter(&converter);
    if (SUCCEEDED(result)) {
      result = converter->Initialize(frame, GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom);
      source = converter;
    }
    release(factory);
  }
  if (SUCCEEDED(result)) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    info.bmiHeader.biHeight = -static_cast<LONG>(height);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    const UINT stride = (width * 3 + 3) & ~3U;
    std::vector<BYTE> pixels(static_cast<std::size_t>(stride) * height);
    result = source->CopyPixels(nullptr, stride, static_cast<UINT>(pixels.size()), pixels.data());
    if (SUCCEEDED(result)) {
      const HDC screen = GetDC(nullptr);
      job.bitmap = CreateDIBitmap(screen, &info.bmiHeader, CBM_INIT, pixels.data(), &info, DIB_RGB_COLORS);
      ReleaseDC(nullptr, screen);
      if (job.bitmap == nullptr) result = E_OUTOFMEMORY;
    }
    job.size = SIZE{static_cast<LONG>(width), static_cast<LONG>(height)};
  }
  release(converter);
  release(frame);
  release(decoder);
  release(stream);
  if (FAILED(result) && job.bitmap != nullptr) {
    DeleteObject(job.bitmap);
    job.bitmap = nullptr;
  }
  return result;
}

// The thread joins the process's multithreaded apartment for WIC and leaves it when
// done, so the program's own thread never initialises COM.
DWORD WINAPI decodeOnThread(void* parameter) {
  auto& job = *static_cast<PictureJob*>(parameter);
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Run on a thread already in an apartment of the other kind (when no thread could
  // be made), COM is there all the same.
  // Nothing may leave the thread: it would end the process by std::terminate.
  try {
    job.result = FAILED(com) && com != RPC_E_CHANGED_MODE ? com : decodeJpeg(job);
  } catch (const std::bad_alloc&) {
    job.result = E_OUTOFMEMORY;
  } catch (...) {
    job.result = E_UNEXPECTED;
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}

}  // namespace

PictureDecoding::PictureDecoding(std::span<const std::uint8_t> bytes) : job_{bytes} {
  thread_ = CreateThread(nullptr, 0, decodeOnThread, &job_, 0, nullptr);
}

PictureDecoding::~PictureDecoding() {
  join();
  if (job_.bitmap != nullptr) DeleteObject(job_.bitmap);
}

void PictureDecoding::join() {
  if (thread_ == nullptr) return;
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
}

HRESULT PictureDecoding::finish(Picture& picture) {
  if (thread_ != nullptr) {
    join();
  } else {
    decodeOnThread(&job_);
  }
  job_.bytes = {};
  if (job_.bitmap != nullptr) {
    picture.bitmap = std::exchange(job_.bitmap, nullptr);
    picture.size = job_.size;
    picture.dc = CreateCompatibleDC(nullptr);
    picture.dcDefault = SelectObject(picture.dc, picture.bitmap);
  }
  return job_.result;
}

void releasePicture(Picture& picture) {
  if (picture.dc != nullptr) {
    SelectObject(picture.dc, picture.dcDefault);
    DeleteDC(picture.dc);
    picture.dc = nullptr;
  }
  if (picture.bitmap != nullptr) {
    DeleteObject(picture.bitmap);
    picture.bitmap = nullptr;
  }
}

}  // namespace quenlow::platform::win32
