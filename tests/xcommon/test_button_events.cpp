// Pointer-button events read from X events as xcb hands them to Qt: the core ones and X Input 2's,
// whose wire layout xcb splits to insert its full sequence number. What the backend does with them
// while a box is open is the end-to-end tests' (tests/e2e/linux/test_robustness.py).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/xcommon/xcb.hpp"

// Last: X's macros (None, Bool, ...) would clash with the names above.
#include <X11/extensions/XI2proto.h>

namespace quenlow::platform::xcommon {
namespace {

constexpr std::uint8_t Opcode = 131;
constexpr xcb_window_t TargetWindow = 0x200007;

xcb_button_press_event_t coreEvent(std::uint8_t type, std::uint8_t button) {
  xcb_button_press_event_t e{};
  e.response_type = type;
  e.detail = button;
  e.time = 123456;
  e.event = TargetWindow;
  e.event_x = 12;
  e.event_y = -3;
  e.root_x = 632;
  e.root_y = 310;
  e.state = XCB_MOD_MASK_SHIFT;
  return e;
}

struct XiCase {
  const char* name;
  std::uint16_t type = XI_ButtonPress;
  std::uint32_t button = 3;
  std::uint16_t device = 2;  // the master pointer
  std::uint16_t source = 4;  // the slave that moved
  std::uint32_t flags = 0;
  std::uint8_t extension = Opcode;
  std::uint32_t length = (sizeof(xXIDeviceEvent) - 32) / 4;
  bool decoded = true;
};

// The event as xcb stores it: the first 32 bytes of the wire, xcb's 4-byte full sequence, the rest.
std::vector<std::uint8_t> xiEvent(const XiCase& c) {
  xXIDeviceEvent wire{};
  wire.type = XCB_GE_GENERIC;
  wire.extension = c.extension;
  wire.length = c.length;
  wire.evtype = c.type;
  wire.deviceid = c.device;
  wire.sourceid = c.source;
  wire.time = 654321;
  wire.detail = c.button;
  wire.root = 0x4a1;
  wire.event = TargetWindow;
  wire.root_x = 700 * 65536 + 32768;  // 700.5
  wire.root_y = 400 * 65536;
  wire.event_x = 80 * 65536 + 16384;  // 80.25
  wire.event_y = 87 * 65536;
  wire.flags = c.flags;
  wire.mods.effective_mods = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
  std::vector<std::uint8_t> bytes(sizeof wire + 4, 0xEE);
  std::memcpy(bytes.data(), &wire, 32);
  std::memcpy(bytes.data() + 36, reinterpret_cast<const std::uint8_t*>(&wire) + 32, sizeof wire - 32);
  return bytes;
}

const xcb_generic_event_t& asEvent(const std::vector<std::uint8_t>& bytes) {
  return *reinterpret_cast<const xcb_generic_event_t*>(bytes.data());
}

TEST(ButtonEvents, CorePressesAndReleasesButNotWheelSteps) {
  const auto press = coreEvent(XCB_BUTTON_PRESS, 1);
  const std::optional<ButtonEvent> read = decodeButtonEvent(reinterpret_cast<const xcb_generic_event_t&>(press), 0);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->press);
  EXPECT_EQ(read->button, 1u);
  EXPECT_EQ(read->time, 123456u);
  EXPECT_EQ(read->window, TargetWindow);
  EXPECT_EQ(read->x, 12);
  EXPECT_EQ(read->y, -3);
  EXPECT_EQ(read->rootX, 632);
  EXPECT_EQ(read->rootY, 310);
  EXPECT_EQ(read->state, XCB_MOD_MASK_SHIFT);

  // The server sets the top bit of events that another client sent.
  const auto release = coreEvent(XCB_BUTTON_RELEASE | 0x80, 9);
  const auto released = decodeButtonEvent(reinterpret_cast<const xcb_generic_event_t&>(release), Opcode);
  ASSERT_TRUE(released);
  EXPECT_FALSE(released->press);
  EXPECT_EQ(released->button, 9u);

  for (std::uint8_t wheel = 4; wheel <= 7; ++wheel) {
    const auto step = coreEvent(XCB_BUTTON_PRESS, wheel);
    EXPECT_FALSE(decodeButtonEvent(reinterpret_cast<const xcb_generic_event_t&>(step), Opcode)) << int{wheel};
  }
  const auto motion = coreEvent(XCB_MOTION_NOTIFY, 0);
  EXPECT_FALSE(decodeButtonEvent(reinterpret_cast<const xcb_generic_event_t&>(motion), Opcode));
}

TEST(ButtonEvents, XInput2EventsOfTheMasterPointerOnly) {
  const XiCase cases[] = {
      {"press"},
      {"release", XI_ButtonRelease, 1},
      {"an extra button", XI_ButtonPress, 12},
      {"the slave's copy", XI_ButtonPress, 3, 4, 4, 0, Opcode, (sizeof(xXIDeviceEvent) - 32) / 4, false},
      {"emulated from touch", XI_ButtonPress, 1, 2, 4, XIPointerEmulated, Opcode, (sizeof(xXIDeviceEvent) - 32) / 4,
       false},
      {"a wheel step", XI_ButtonPress, 5, 2, 4, 0, Opcode, (sizeof(xXIDeviceEvent) - 32) / 4, false},
      {"motion", XI_Motion, 0, 2, 4, 0, Opcode, (sizeof(xXIDeviceEvent) - 32) / 4, false},
      {"another extension's", XI_ButtonPress, 3, 2, 4, 0, Opcode + 1, (sizeof(xXIDeviceEvent) - 32) / 4, false},
      {"too short for a device event", XI_ButtonPress, 3, 2, 4, 0, Opcode, 4, false},
  };
  for (const XiCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes = xiEvent(c);
    const std::optional<ButtonEvent> read = decodeButtonEvent(asEvent(bytes), Opcode);
    ASSERT_EQ(read.has_value(), c.decoded);
    if (!read) continue;
    EXPECT_EQ(read->press, c.type == XI_ButtonPress);
    EXPECT_EQ(read->button, c.button);
    EXPECT_EQ(read->time, 654321u);
    EXPECT_EQ(read->window, TargetWindow);
    EXPECT_EQ(read->x, 80.25);
    EXPECT_EQ(read->y, 87);
    EXPECT_EQ(read->rootX, 700.5);
    EXPECT_EQ(read->rootY, 400);
    EXPECT_EQ(read->state, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
  }
  // Without the extension on the connection nothing is taken for one of its events.
  EXPECT_FALSE(decodeButtonEvent(asEvent(xiEvent(XiCase{"press"})), 0));
}

}  // namespace
}  // namespace quenlow::platform::xcommon
