// The X11 backends' own xcb requests; see xcb.hpp.
#include "platform/xcommon/xcb.hpp"

#include <errno.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/xcommon/picture.hpp"

namespace quenlow::platform::xcommon {
namespace {

// X11 sizes are 16-bit.
constexpr int SizeLimit = 32767;

// Pairs a reply with free, because xcb hands each reply out as a malloc'd block that the caller
// must release.
template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

// Takes ownership of a reply straight from an xcb *_reply call. A null reply gives an empty
// pointer, which callers test before reading, and free is not called for it.
template <class Reply>
ReplyPtr<Reply> owned(Reply* reply) {
  return ReplyPtr<Reply>(reply, &std::free);
}

// Walks screens, then their depths, then the visuals of each depth. The result points into the
// connection's setup data, so it must not be freed and lasts as long as the connection.
const xcb_visualtype_t* findVisual(const xcb_setup_t* setup, xcb_visualid_t id) {
  for (auto screens = xcb_setup_roots_iterator(setup); screens.rem; xcb_screen_next(&screens)) {
    for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem; xcb_depth_next(&depths)) {
      for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
        if (visuals.data->visual_id == id) return visuals.data;
      }
    }
  }
  return nullptr;
}

const xcb_screen_t* findScreen(const xcb_setup_t* setup, xcb_window_t root) {
  for (auto screens = xcb_setup_roots_iterator(setup); screens.rem; xcb_screen_next(&screens)) {
    if (screens.data->root == root) return screens.data;
  }
  return nullptr;
}

// Combines two parts of the setup: the visual gives the colour masks, while the pixmap format for
// the depth gives the storage. Depth and storage size differ: depth 24 is commonly kept in 32 bits
// per pixel, so the size has to be looked up rather than taken from the depth.
PixelLayout layoutFor(const xcb_setup_t* setup, std::uint8_t depth, const xcb_visualtype_t& visual) {
  // The colour masks describe a pixel directly in these two classes; in the others a pixel is an
  // index into a colour map, and packing by mask would mean nothing.
  if (visual._class != XCB_VISUAL_CLASS_TRUE_COLOR && visual._class != XCB_VISUAL_CLASS_DIRECT_COLOR) {
    throw PlatformError("the X display has no true-colour visual for the window's picture");
  }
  PixelLayout layout;
  layout.msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  layout.redMask = visual.red_mask;
  layout.greenMask = visual.green_mask;
  layout.blueMask = visual.blue_mask;
  for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats)) {
    if (formats.data->depth == depth) {
      layout.bitsPerPixel = formats.data->bits_per_pixel;
      layout.scanlinePad = formats.data->scanline_pad;
      return layout;
    }
  }
  throw PlatformError("the X display has no pixmap format for the window's depth");
}

// X Input 2 sends coordinates as signed 16.16 fixed point: 98304 becomes 1.5, and -32768 becomes
// -0.5.
double fromFixed(std::int32_t value) { return static_cast<double>(value) / 65536.0; }

bool isWheel(std::uint32_t button) { return button >= 4 && button <= 7; }

// Counts `number` down as it steps through the roots: for 1, the first screen lowers it to 0 and
// the second is returned. A number past the last screen, or a negative one, runs the list out and
// gives null.
const xcb_screen_t* screenNumbered(xcb_connection_t* connection, int number) {
  for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection)); screens.rem;
       xcb_screen_next(&screens), --number) {
    if (number == 0) return screens.data;
  }
  return nullptr;
}

// Waits for the answer to an atom request sent earlier. A failed request has no reply and yields
// XCB_ATOM_NONE, so callers have one value to test.
xcb_atom_t intern(xcb_connection_t* connection, xcb_intern_atom_cookie_t cookie) {
  const auto reply = owned(xcb_intern_atom_reply(connection, cookie, nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

// The pixmap is freed through the stored connection, so this object must be destroyed, or
// released, before that connection is disconnected.
NativePicture::~NativePicture() { release(); }

void NativePicture::install(xcb_connection_t* connection, xcb_window_t window, std::span<const std::uint8_t> jpeg,
                            const Rgb& background, int minimumWidth, int minimumHeight) {
  // Both requests go out before either reply is waited for, so the two answers cost one round
  // trip.
  const auto attributesCookie = xcb_get_window_attributes(connection, window);
  const auto geometryCookie = xcb_get_geometry(connection, window);
  const auto attributes = owned(xcb_get_window_attributes_reply(connection, attributesCookie, nullptr));
  const auto geometry = owned(xcb_get_geometry_reply(connection, geometryCookie, nullptr));
  if (!attributes || !geometry) {
    // Gone since the connection was made: the window could not be made, as it is said
    // anywhere else the display goes.
    if (xcb_connection_has_error(connection) != 0) throw PlatformError("lost the connection to the X display");
    throw PlatformError("the X server does not answer for the window");
  }

  const xcb_setup_t* setup = xcb_get_setup(connection);
  // The window's root tells which screen it is on. The size is kept for cover(), which grows the
  // pixmap to it; if no screen matches, the previous values stay.
  if (const xcb_screen_t* screen = findScreen(setup, geometry->root)) {
    screenWidth_ = screen->width_in_pixels;
    screenHeight_ = screen->height_in_pixels;
  }

  // A native window made anew on the same connection and depth takes the pixmap
  // as it is: the picture is decoded once.
  if (pixmap_ == 0 || connection != connection_ || geometry->depth != depth_) {
    const xcb_visualtype_t* visual = findVisual(setup, attributes->visual);
    if (visual == nullptr) throw PlatformError("the X server does not describe the window's visual");
    const PixelLayout layout = layoutFor(setup, geometry->depth, *visual);
    const PackedPicture picture = decodePicture(jpeg, layout);

    // Comes after the visual and layout checks, so a throw there leaves the earlier pixmap usable.
    // It must also come before connection_ changes, since the old pixmap belongs to the old
    // connection.
    release();
    connection_ = connection;
    // makePixmap() reads the window, depth, background pixel and picture size from the members, so
    // they are set before it is called.
    window_ = window;
    depth_ = geometry->depth;
    backgroundPixel_ = pixelValue(background, layout);
    pictureWidth_ = picture.width;
    pictureHeight_ = picture.height;
    makePixmap(std::max(picture.width, minimumWidth), std::max(picture.height, minimumHeight));

    const xcb_gcontext_t gc = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc, pixmap_, 0, nullptr);
    // Uploaded in bands, each within the server's request size limit (the 24-byte
    // request header, and 4 more for a big request).
    const std::size_t limit = static_cast<std::size_t>(xcb_get_maximum_request_length(connection_)) * 4 - 28;
    // Whole rows that fit in one request, and at least one so that the loop advances. With a limit
    // of 262112 bytes and a stride of 4000, that is 65 rows: a picture 600 rows high goes up in
    // nine bands of 65 and a last one of 15.
    const int rows = std::max(1, static_cast<int>(limit / static_cast<std::size_t>(picture.stride)));
    for (int y = 0; y < picture.height; y += rows) {
      const int band = std::min(rows, picture.height - y);
      xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap_, gc, static_cast<std::uint16_t>(picture.width),
                    static_cast<std::uint16_t>(band), 0, static_cast<std::int16_t>(y), 0, depth_,
                    static_cast<std::uint32_t>(band * picture.stride),
                    picture.bytes.data() + static_cast<std::size_t>(y) * picture.stride);
    }
    xcb_free_gc(connection_, gc);
  }

  // Needed when the pixmap is reused: a window made anew has another id, and cover() later sets
  // the background on the stored one.
  window_ = window;
  xcb_change_window_attributes(connection_, window_, XCB_CW_BACK_PIXMAP, &pixmap_);
  // Setting a background pixmap does not repaint what is already shown. Zero width and height
  // reach to the window's far edges, and the 0 before the window asks for no Expose events.
  xcb_clear_area(connection_, 0, window_, 0, 0, 0, 0);
  xcb_flush(connection_);
}

// Overwrites pixmap_ without freeing what it held: install() releases the old one first, and
// cover() keeps its id to copy from. The picture itself is drawn by the caller.
void NativePicture::makePixmap(int width, int height) {
  // Clamped before the casts to 16 bits, which would otherwise wrap, and to at least 1 because X
  // refuses a pixmap with a zero side.
  width = std::clamp(width, 1, SizeLimit);
  height = std::clamp(height, 1, SizeLimit);
  pixmap_ = xcb_generate_id(connection_);
  xcb_create_pixmap(connection_, depth_, pixmap_, window_, static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(height));
  width_ = width;
  height_ = height;
  // A new pixmap's contents are undefined, so the area beyond the picture must be painted. When
  // the picture covers the whole pixmap the fill is skipped, as the caller's drawing replaces
  // every pixel.
  if (width > pictureWidth_ || height > pictureHeight_) {
    const xcb_gcontext_t gc = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc, pixmap_, XCB_GC_FOREGROUND, &backgroundPixel_);
    const xcb_rectangle_t all{0, 0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
    xcb_poly_fill_rectangle(connection_, pixmap_, gc, 1, &all);
    xcb_free_gc(connection_, gc);
  }
}

// Does nothing before install() or while the pixmap is large enough in both directions. The pixmap
// does not shrink here.
void NativePicture::cover(int width, int height) {
  if (pixmap_ == 0 || (width <= width_ && height <= height_)) return;
  if (xcb_connection_has_error(connection_)) return;
  // Grown once to the screen's size (or beyond, for a window larger than the
  // screen) rather than at every step of the growth.
  const int newWidth = width > width_ ? std::max(width, screenWidth_) : width_;
  // Each side grows independently. On a 1920 by 1080 screen, an 800 by 600 pixmap asked to cover
  // 810 by 500 becomes 1920 by 600, so further widening up to 1920 needs no new pixmap.
  const int newHeight = height > height_ ? std::max(height, screenHeight_) : height_;
  // Kept because makePixmap() replaces pixmap_, and the old pixmap is the source of the copy
  // below.
  const xcb_pixmap_t old = pixmap_;
  makePixmap(newWidth, newHeight);
  const xcb_gcontext_t gc = xcb_generate_id(connection_);
  xcb_create_gc(connection_, gc, pixmap_, 0, nullptr);
  // Copies within the server, so the JPEG is not decoded or uploaded again. The picture's area is
  // enough, since makePixmap() has already filled the rest with the background.
  xcb_copy_area(connection_, old, pixmap_, gc, 0, 0, 0, 0, static_cast<std::uint16_t>(pictureWidth_),
                static_cast<std::uint16_t>(pictureHeight_));
  xcb_free_gc(connection_, gc);
  xcb_free_pixmap(connection_, old);
  // The window goes on using its former background until this request names the new pixmap. X lets
  // a pixmap's id be freed while a window still uses it as background.
  xcb_change_window_attributes(connection_, window_, XCB_CW_BACK_PIXMAP, &pixmap_);
  xcb_flush(connection_);
}

// May be called repeatedly: a zero pixmap_ skips the request. On a broken connection just the
// members are reset. Afterwards cover() does nothing, and the next install() decodes the picture
// again.
void NativePicture::release() {
  if (pixmap_ != 0 && connection_ != nullptr && !xcb_connection_has_error(connection_)) {
    xcb_free_pixmap(connection_, pixmap_);
    xcb_flush(connection_);
  }
  pixmap_ = 0;
  width_ = height_ = 0;
}

// Clamps each field separately: a width of 40000 becomes 32767, a negative width becomes 0, and a
// left of -40000 becomes -32767.
std::optional<PixelRect> fitX11Rect(const PixelRect& rect) {
  const PixelRect held{std::clamp(rect.left, -SizeLimit, SizeLimit), std::clamp(rect.top, -SizeLimit, SizeLimit),
                       std::clamp(rect.width, 0, SizeLimit), std::clamp(rect.height, 0, SizeLimit)};
  if (held == rect) return std::nullopt;
  return held;
}

// The three atom requests are sent together and then awaited, which costs one wait instead of
// three.
void setSkipTaskbar(xcb_connection_t* connection, xcb_window_t window) {
  const auto stateCookie = askAtom(connection, "_NET_WM_STATE");
  const auto taskbarCookie = askAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
  const auto pagerCookie = askAtom(connection, "_NET_WM_STATE_SKIP_PAGER");
  const xcb_atom_t state = intern(connection, stateCookie);
  const std::array<xcb_atom_t, 2> atoms{intern(connection, taskbarCookie), intern(connection, pagerCookie)};
  // If an atom is missing the property is left untouched, rather than written with a zero entry.
  if (state == XCB_ATOM_NONE || atoms[0] == XCB_ATOM_NONE || atoms[1] == XCB_ATOM_NONE) return;
  // Replaces the whole property, so other states set on the window before this call are lost. The
  // request stays in xcb's buffer until something flushes it.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32,
                      static_cast<std::uint32_t>(atoms.size()), atoms.data());
}

// The 0 makes the server create the atom if it does not exist yet. The length is sent along, so
// the name needs no terminating zero.
xcb_intern_atom_cookie_t askAtom(xcb_connection_t* connection, std::string_view name) {
  return xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
}

xcb_atom_t internAtom(xcb_connection_t* connection, std::string_view name) {
  return intern(connection, askAtom(connection, name));
}

// The caller owns the connection and must disconnect it. The screen handed back points into the
// connection's setup data, so it must not be used after that.
xcb_connection_t* connectDisplay(const xcb_screen_t** screen) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    throw PlatformError(std::getenv("WAYLAND_DISPLAY") != nullptr
                            ? "cannot open the X display: DISPLAY is not set (a Wayland desktop needs XWayland)"
                            : "cannot open the X display: DISPLAY is not set");
  }
  int number = 0;
  // Passing null makes xcb read DISPLAY itself and store the screen number it names. xcb_connect
  // returns a connection object even on failure, so success is tested through its error state.
  xcb_connection_t* connection = xcb_connect(nullptr, &number);
  // xcb refuses a screen the display does not have.
  const xcb_screen_t* named = xcb_connection_has_error(connection) == 0 ? screenNumbered(connection, number) : nullptr;
  if (named == nullptr) {
    // A connection in error still has to be disconnected to free its memory.
    xcb_disconnect(connection);
    throw PlatformError(std::string("cannot open the X display \"") + display + "\" named by DISPLAY");
  }
  if (screen != nullptr) *screen = named;
  return connection;
}

PixelRect primaryMonitor(xcb_connection_t* connection, const xcb_screen_t& screen) {
  const PixelRect root{0, 0, screen.width_in_pixels, screen.height_in_pixels};
  // This reply is cached by xcb and belongs to it, so unlike the others it is not wrapped in
  // owned().
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
  if (randr == nullptr || randr->present == 0) return root;
  // Asked together; a server older than 1.5, where monitors came in, answers the
  // second with an error.
  constexpr std::uint32_t monitorsMajor = 1;
  constexpr std::uint32_t monitorsMinor = 5;
  const auto versionCookie = xcb_randr_query_version(connection, monitorsMajor, monitorsMinor);
  constexpr std::uint8_t activeOnly = 1;
  const auto monitorsCookie = xcb_randr_get_monitors(connection, screen.root, activeOnly);
  const auto version = owned(xcb_randr_query_version_reply(connection, versionCookie, nullptr));
  const auto monitors = owned(xcb_randr_get_monitors_reply(connection, monitorsCookie, nullptr));
  if (!version || !monitors) return root;
  // Compares major before minor: 1.4 falls back to the root window, while 1.5 and 2.0 go on.
  if (version->major_version < monitorsMajor ||
      (version->major_version == monitorsMajor && version->minor_version < monitorsMinor)) {
    return root;
  }
  // The iterator believes the counts in the reply; each monitor is read only where
  // the reply, as long as its length says, holds it.
  const auto* end =
      reinterpret_cast<const std::uint8_t*>(monitors.get() + 1) + sizeof(std::uint32_t) * std::size_t{monitors->length};
  std::optional<PixelRect> first;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get());
       it.rem > 0 && reinterpret_cast<const std::uint8_t*>(it.data + 1) <= end; xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t& monitor = *it.data;
    const PixelRect rect{monitor.x, monitor.y, monitor.width, monitor.height};
    // A primary monitor ends the search wherever it stands in the list; until one turns up, the
    // first monitor is remembered as the fallback.
    if (monitor.primary != 0) return rect;
    if (!first) first = rect;
  }
  return first.value_or(root);
}

// Appending zero elements leaves the value as it was, yet the server still reports a property
// change carrying its time. A property that already exists must be of type INTEGER in 32-bit
// format, or the server answers with a Match error.
void requestServerTime(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
  if (property == XCB_ATOM_NONE) return;
  xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, property, XCB_ATOM_INTEGER, 32, 0, nullptr);
  xcb_flush(connection);
}

std::uint8_t xinputOpcode(xcb_connection_t* connection) {
  // Asked by name rather than through libxcb-xinput's xcb_input_id: the events are
  // read with its header alone, and its library, which nothing else here would call,
  // would cost the x11 program 120 kB of the 4.7 MB it holds while it opens and 144
  // thousand instructions of the loader at start-up (docs/performance.md, "X libraries").
  constexpr std::string_view name = "XInputExtension";
  const auto cookie = xcb_query_extension(connection, static_cast<std::uint16_t>(name.size()), name.data());
  const auto reply = owned(xcb_query_extension_reply(connection, cookie, nullptr));
  // Zero stands for no extension, and decodeButtonEvent() then looks at core events alone.
  return reply && reply->present ? reply->major_opcode : 0;
}

// Tries the core form first, then the X Input 2 form. The mask on the type drops the bit that
// marks events sent by another client, so those are decoded like the server's own.
std::optional<ButtonEvent> decodeButtonEvent(const xcb_generic_event_t& event, std::uint8_t xinputOpcode) {
  const std::uint8_t type = event.response_type & 0x7f;
  if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
    const auto& e = reinterpret_cast<const xcb_button_press_event_t&>(event);
    if (isWheel(e.detail)) return std::nullopt;
    return ButtonEvent{type == XCB_BUTTON_PRESS,
                       e.detail,
                       e.time,
                       e.event,
                       static_cast<double>(e.event_x),
                       static_cast<double>(e.event_y),
                       static_cast<double>(e.root_x),
                       static_cast<double>(e.root_y),
                       e.state};
  }
  // X Input 2 events arrive as generic events, told apart by the extension's opcode and then by
  // their own event type.
  if (type != XCB_GE_GENERIC || xinputOpcode == 0) return std::nullopt;
  const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
  if (generic.extension != xinputOpcode ||
      (generic.event_type != XCB_INPUT_BUTTON_PRESS && generic.event_type != XCB_INPUT_BUTTON_RELEASE)) {
    return std::nullopt;
  }
  // xcb holds the event's `length` words after its generic part; one that says it is
  // shorter than a device event is not read as one.
  if (sizeof generic + sizeof(std::uint32_t) * std::size_t{generic.length} < sizeof(xcb_input_button_press_event_t)) {
    // The generic part takes 36 bytes and a device event 84, so a length of at least 12 words is
    // needed: 36 + 4 * 12 = 84.
    return std::nullopt;
  }
  const auto& e = reinterpret_cast<const xcb_input_button_press_event_t&>(event);
  // A slave device's copy has its own id as the source; touch has its own events.
  if (e.deviceid == e.sourceid || (e.flags & XCB_INPUT_POINTER_EVENT_FLAGS_POINTER_EMULATED) != 0 ||
      isWheel(e.detail)) {
    return std::nullopt;
  }
  // Coordinates keep their fractions here, whereas core events give whole pixels. The effective
  // modifiers are cut to 16 bits to match the core state field.
  return ButtonEvent{e.event_type == XCB_INPUT_BUTTON_PRESS,
                     e.detail,
                     e.time,
                     e.event,
                     fromFixed(e.event_x),
                     fromFixed(e.event_y),
                     fromFixed(e.root_x),
                     fromFixed(e.root_y),
                     static_cast<std::uint16_t>(e.mods.effective)};
}

void endWithLine(const std::string& message, int status) {
  // Nothing of the program can run on: end at once, without the static
  // destructors that would touch the dead connection or a half-made Qt. The
  // program writes nothing else that is buffered.
  const std::string line = std::string(program_invocation_short_name) + ": " + message + "\n";
  // The line goes out in a single write, past stdio's buffers, which _exit would not flush. The
  // result is ignored because the process ends either way.
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
  _exit(status);
}

void displayLost() { endWithLine("lost the connection to the X display", RunFailedExit); }

}  // namespace quenlow::platform::xcommon
