// The contract's cases. Each drives the backend through platform::Platform alone, as the
// runtime does, makes input through the driver as the system would, and reads back both
// what the backend reported and what the system shows.
#include "suite.hpp"

#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>

#include "driver.hpp"
#include "recording_sink.hpp"

namespace quenlow::conformance {
namespace {

using platform::KeyAction;
using platform::MessageBoxRequest;
using platform::PixelRect;
namespace box = platform::box;
namespace vk = platform::vk;
using Kind = Report::Kind;

std::string narrow(std::u16string_view text) {
  std::string out;
  for (const char16_t c : text) {
    if (c == u'\r') {
      out += "\\r";
    } else if (c == u'\n') {
      out += "\\n";
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += "?";
    }
  }
  return out;
}

// CR LF and LF alone are both line breaks; how a system keeps them is its own affair.
std::u16string lines(std::u16string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
    out += text[i];
  }
  return out;
}

std::string shown(const std::optional<PixelRect>& rect) { return rect ? describe(*rect) : "no window"; }

bool hasArea(const std::optional<PixelRect>& rect) { return rect && rect->width > 0 && rect->height > 0; }

// The window of one case, destroyed when the case ends however it ends.
class Window {
 public:
  explicit Window(Context& context) : context_(context) {
    const platform::WindowSpec spec{WindowTitle, context.driver.picture(), platform::Rgb{0x12, 0x34, 0x56}};
    context.driver.platform().createWindow(spec);
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() {
    context_.driver.platform().destroyWindow();
    context_.driver.pumpPending();
  }

  // Shown at `rect`, as the runtime shows it: the rectangle first, then the window.
  bool show(const PixelRect& rect) {
    Driver& driver = context_.driver;
    driver.platform().setWindowGeometry(rect);
    driver.platform().showWindow();
    return check(driver.pumpUntil([&] { return driver.mapped(WindowTitle) && driver.nativeRect(WindowTitle) == rect; }),
                 "the window did not show at " + describe(rect) + "; it shows " +
                     shown(driver.nativeRect(WindowTitle)) + (driver.mapped(WindowTitle) ? "" : ", unmapped"));
  }

 private:
  Context& context_;
};

// Where the box cases put the window: whole on any screen they run on, 800 x 600 or more.
constexpr PixelRect FormRect{60, 70, 680, 453};

// Shows a box and, once it is up, runs `inside` from within its loop; says whether
// it came up.
int withBox(Context& c, const MessageBoxRequest& request, bool& cameUp, const std::function<void()>& inside) {
  cameUp = false;
  c.driver.whenBoxOpens([&] {
    cameUp = true;
    inside();
  });
  return c.driver.platform().showMessageBox(request);
}

void windowIsCreatedHiddenAtTheOriginWithoutArea(Context& c) {
  Driver& d = c.driver;
  {
    // A window before it, left shown somewhere: the new one owes nothing to it.
    Window before(c);
    before.show({60, 70, 300, 200});
  }
  c.sink.clear();
  Window window(c);
  d.settle();
  check(d.windowExists(WindowTitle), "createWindow made no native window");
  check(!d.mapped(WindowTitle), "the window was made shown");
  const auto rect = d.nativeRect(WindowTitle);
  check(rect && rect->left == 0 && rect->top == 0, "the window was not made at (0, 0): " + shown(rect));
  check(d.zeroSizeIsUnmapped() || !hasArea(rect), "the window was made with an area: " + shown(rect));
  // Shown as it is, without area, as a load handler that sets no size leaves it.
  d.platform().showWindow();
  d.settle();
  if (d.zeroSizeIsUnmapped()) {
    check(!d.mapped(WindowTitle), "a window without area was mapped");
  } else {
    check(!hasArea(d.nativeRect(WindowTitle)), "showing gave the window an area: " + shown(d.nativeRect(WindowTitle)));
  }
  check(c.sink.reports().empty(), "making and showing the window reported " + c.sink.text());
}

void fittingARectangleTouchesNothing(Context& c) {
  Driver& d = c.driver;
  Window window(c);
  const PixelRect rect{60, 70, 300, 200};
  window.show(rect);
  d.settle();
  c.sink.clear();
  auto& platform = d.platform();
  check(platform.fitWindowRect(rect) == std::nullopt, "a plain rectangle is not held as it is");
  check(platform.fitWindowRect({100, 100, 0, 0}) == std::nullopt, "a rectangle without area is not held as it is");
  const PixelRect huge{-40000, 20, 40000, 70000};
  const auto fitted = platform.fitWindowRect(huge);
  if (fitted) {
    check(platform.fitWindowRect(*fitted) == std::nullopt,
          "what fitWindowRect gave, " + describe(*fitted) + ", is not held as it is");
  } else {
    note("this system holds " + describe(huge) + " as it is");
  }
  d.settle();
  check(d.nativeRect(WindowTitle) == rect, "asking moved the window to " + shown(d.nativeRect(WindowTitle)));
  check(c.sink.reports().empty(), "asking reported " + c.sink.text());
}

void aRectangleIsAppliedAtOnceInOneMove(Context& c) {
  Driver& d = c.driver;
  Window window(c);
  window.show({60, 70, 300, 200});
  d.settle();
  const bool counting = d.countMoves(WindowTitle);
  const PixelRect next{56, 67, 308, 206};
  const auto adjusted = d.platform().setWindowGeometry(next);
  check(!adjusted, "the system changed a plain rectangle to " + shown(adjusted));
  check(d.nativeRect(WindowTitle) == next,
        "not applied at once: right after the call the window shows " + shown(d.nativeRect(WindowTitle)));
  d.settle();
  check(d.nativeRect(WindowTitle) == next, "the window shows " + shown(d.nativeRect(WindowTitle)));
  if (counting) {
    check(d.movesCounted() == 1, "one request made " + std::to_string(d.movesCounted()) + " native moves");
  } else {
    note("the native moves are not counted here");
  }
  check(c.sink.of(Kind::Geometry).empty(), "our own request was reported: " + c.sink.text());
}

void aWindowWithoutAreaIsLegalAndStaysUnshownUntilItHasOne(Context& c) {
  Driver& d = c.driver;
  Window window(c);
  const auto unshown = [&] {
    return d.zeroSizeIsUnmapped() ? !d.mapped(WindowTitle) : !hasArea(d.nativeRect(WindowTitle));
  };
  // Where the opening starts: shown, at the screen's centre, without area.
  d.platform().setWindowGeometry({400, 300, 0, 0});
  d.platform().showWindow();
  d.settle();
  check(unshown(), "a window without area shows as " + shown(d.nativeRect(WindowTitle)));
  const PixelRect first{396, 297, 8, 5};
  d.platform().setWindowGeometry(first);
  check(d.pumpUntil([&] { return d.mapped(WindowTitle) && d.nativeRect(WindowTitle) == first; }),
        "given an area the window shows " + shown(d.nativeRect(WindowTitle)) +
            (d.mapped(WindowTitle) ? "" : ", unmapped"));
  d.platform().setWindowGeometry({396, 297, 0, 5});
  check(d.pumpUntil(unshown), "without width again it shows as " + shown(d.nativeRect(WindowTitle)));
  d.platform().setWindowGeometry(first);
  check(
      d.pumpUntil([&] { return d.mapped(WindowTitle) && d.nativeRect(WindowTitle) == first; }),
      "with an area again it shows " + shown(d.nativeRect(WindowTitle)) + (d.mapped(WindowTitle) ? "" : ", unmapped"));
  d.settle();
  check(c.sink.of(Kind::Geometry).empty(), "none of that came from outside, yet it reported " + c.sink.text());
}

void echoesAreNotReportedAndMovesFromOutsideAre(Context& c) {
  Driver& d = c.driver;
  Window window(c);
  window.show({100, 50, 300, 200});
  for (int step = 1; step <= 5; ++step) d.platform().setWindowGeometry({100 - step, 50 - step, 300 + 2 * step, 200});
  const PixelRect last{95, 45, 310, 200};
  check(d.pumpUntil([&] { return d.nativeRect(WindowTitle) == last; }),
        "the window shows " + shown(d.nativeRect(WindowTitle)));
  d.settle();
  check(c.sink.of(Kind::Geometry).empty(), "our own requests were reported: " + c.sink.text());

  c.sink.clear();
  const PixelRect outside{10, 20, 400, 250};
  if (!d.moveFromOutside(WindowTitle, outside)) skip("the driver cannot move the window from outside");
  check(d.pumpUntil([&] { return !c.sink.of(Kind::Geometry).empty(); }), "a move from outside was not reported");
  const auto reported = c.sink.of(Kind::Geometry);
  if (!reported.empty()) {
    check(reported.back().rect == outside, "the move from outside was reported as " + describe(reported.back()));
  }

  // The next request is ours again.
  c.sink.clear();
  const PixelRect ours{11, 20, 400, 250};
  d.platform().setWindowGeometry(ours);
  check(d.pumpUntil([&] { return d.nativeRect(WindowTitle) == ours; }),
        "the window shows " + shown(d.nativeRect(WindowTitle)));
  d.settle();
  check(c.sink.of(Kind::Geometry).empty(), "our request after a move from outside was reported: " + c.sink.text());
}

void theTimerIsPeriodicAndStopsAndStartsAgain(Context& c) {
  Driver& d = c.driver;
  Window window(c);
  d.platform().startTimer(10ms);
  check(d.pumpUntil([&] { return c.sink.ticks() >= 5; }), "5 ticks did not come; " + std::to_string(c.sink.ticks()));
  d.platform().stopTimer();
  d.settle();
  const int stoppedAt = c.sink.ticks();
  // Ten periods with no tick; a stopped timer that still ran would tick within them.
  check(!d.pumpUntil([&] { return c.sink.ticks() > stoppedAt; }, 100ms), "the timer ticked once stopped");
  d.platform().startTimer(10ms);
  check(d.pumpUntil([&] { return c.sink.ticks() > stoppedAt; }), "started again, the timer did not tick");
  d.platform().stopTimer();
}

void lateTicksCoalesceAndStoppingCancelsADueOne(Context& c) {
  Driver& d = c.driver;
  Window window(c);
  d.platform().startTimer(10ms);
  // Six periods pass while the loop does not run: one tick for all of them, and at most
  // one more that came due while the loop caught up.
  d.stall(60ms);
  d.pumpPending();
  check(c.sink.ticks() >= 1 && c.sink.ticks() <= 2,
        std::to_string(c.sink.ticks()) + " ticks for six late periods, not one");

  // A tick already due when the timer stops is not delivered after it.
  d.stall(30ms);
  const int before = c.sink.ticks();
  d.platform().stopTimer();
  d.settle();
  d.pumpPending();
  check(c.sink.ticks() == before, "a tick came after stopTimer()");
}

void theTimerTicksWhileABoxIsOpen(Context& c) {
  Driver& d = c.driver;
  Window window(c);
  window.show(FormRect);
  d.platform().startTimer(10ms);
  check(d.pumpUntil([&] { return c.sink.ticks() >= 3; }), "the timer did not tick");
  int ticksInBox = 0;
  bool cameUp = false;
  const int answer = withBox(c, {u"Text", box::OkOnly | box::Information, u"Title"}, cameUp, [&] {
    const int before = c.sink.ticks();
    // Only ticks close the box: a timer that stopped inside it leaves it open.
    c.sink.onTick = [&, before](int tick) {
      ticksInBox = tick - before;
      if (ticksInBox == 3) check(d.answer(box::Ok), "the box's OK could not be pressed");
    };
  });
  c.sink.onTick = nullptr;
  d.platform().stopTimer();
  check(cameUp, "no box came up");
  check(ticksInBox >= 3, std::to_string(ticksInBox) + " ticks while the box was open");
  check(answer == box::Ok, "the box answered " + std::to_string(answer));
}

void preparingBoxesShowsNothing(Context& c) {
  Driver& d = c.driver;
  Window window(c);
  window.show(FormRect);
  d.settle();
  c.sink.clear();
  // The last names no buttons a box has: nothing is made ready for it, and nothing fails.
  const std::uint32_t styles[] = {box::OkOnly | box::Information, box::YesNo | box::Question, box::ButtonsMask};
  d.platform().prepareMessageBoxes(styles);
  d.settle();
  check(!d.openBox(), "preparing the boxes showed one");
  check(d.mapped(WindowTitle) && d.nativeRect(WindowTitle) == FormRect,
        "preparing the boxes changed the window: " + shown(d.nativeRect(WindowTitle)));
  check(c.sink.reports().empty(), "preparing the boxes reported " + c.sink.text());

  // The first box after it is as any other.
  bool cameUp = false;
  std::u16string text;
  const int answer = withBox(c, {u"Do You want to Exit?", box::YesNo | box::Question, u"Exit"}, cameUp, [&] {
    if (const auto view = d.openBox()) text = view->text;
    check(d.answer(box::Yes), "the box's Yes could not be pressed");
  });
  check(cameUp, "no box came up");
  check(text == u"Do You want to Exit?", "the box said \"" + narrow(text) + "\"");
  check(answer == box::Yes, "the box answered " + std::to_string(answer));
}

// Within a pixel each way, as a system rounds half a size.
bool centredOn(const PixelRect& b, const PixelRect& w) {
  return std::abs((2 * b.left + b.width) - (2 * w.left + w.width)) <= 2 &&
         std::abs((2 * b.top + b.height) - (2 * w.top + w.height)) <= 2;
}

void boxesAreModalOwnedCentredAndAnswerWithTheButtonsCode(Context& c) {
  Driver& d = c.driver;
  Window window(c);
  window.show(FormRect);
  struct Row {
    const char* name;
    std::uint32_t flags;
    int press;
  };
  const Row rows[] = {
      {"information, OK", box::OkOnly | box::Information, box::Ok},
      {"question, Yes", box::YesNo | box::Question, box::Yes},
      {"question, No", box::YesNo | box::Question, box::No},
      {"critical, OK", box::OkOnly | box::Critical, box::Ok},
  };
  for (const Row& row : rows) {
    const std::string where = std::string(row.name) + ": ";
    bool cameUp = false;
    std::optional<BoxView> view;
    const MessageBoxRequest request{u"First line,\r\nsecond. \r\nthird\nfourth", row.flags, u"Exit"};
    const int answer = withBox(c, request, cameUp, [&] {
      view = d.openBox();
      check(d.answer(row.press), where + "the button could not be pressed");
    });
    if (!check(cameUp && view.has_value(), where + "no box came up")) continue;
    check(view->title == u"Exit", where + "the title is \"" + narrow(view->title) + "\"");
    check(lines(view->text) == u"First line,\nsecond. \nthird\nfourth",
          where + "the text is \"" + narrow(view->text) + "\"");
    if (view->ownedByWindow) check(*view->ownedByWindow, where + "the box is not owned by the window");
    if (view->modal) check(*view->modal, where + "the box leaves the window usable");
    if (view->frame) {
      check(centredOn(*view->frame, FormRect),
            where + "the box at " + describe(*view->frame) + " is not centred on the window at " + describe(FormRect));
    }
    check(answer == row.press, where + "the box answered " + std::to_string(answer));
    check(!d.openBox(), where + "the box is still open");
  }
  d.settle();
  check(c.sink.of(Kind::Geometry).empty(), "the boxes moved the window: " + c.sink.text());
}

// The runtime tells a description it refuses in a box, before any window exists.
void aBoxBeforeAnyWindowIsCentredOnTheScreen(Context& c) {
  Driver& d = c.driver;
  bool cameUp = false;
  std::optional<BoxView> view;
  const int answer = withBox(c, {u"Run-time error '5'", box::OkOnly | box::Critical, u"Quenlow"}, cameUp, [&] {
    view = d.openBox();
    check(d.answer(box::Ok), "the box's OK could not be pressed");
  });
  check(cameUp && view.has_value(), "no box came up");
  if (view && view->frame) {
    const PixelRect& b = *view->frame;
    const platform::ScreenInfo screen = d.platform().screen();
    check(std::abs((2 * b.left + b.width) - (2 * screen.left + screen.width)) <= 2 &&
              std::abs((2 * b.top + b.height) - (2 * screen.top + screen.height)) <= 2,
          "the box at " + describe(b) + " is not centred on the screen of " + std::to_string(screen.width) + " x " +
              std::to_string(screen.height));
  }
  check(answer == box::Ok, "the box answered " + std::to_string(answer));
  check(!d.openBox(), "the box is still open");
}

// Where the runtime centres the window: the screen is the primary monitor the run set
// up, and the window placed at its centre shows there, on the screen the backend uses,
// with a box centred on it on that screen too.
void theScreenIsThePrimaryMonitorAndTheWindowOpensAtItsCentre(Context& c) {
  Driver& d = c.driver;
  const auto monitor = d.primaryMonitor();
  if (!monitor) skip("the driver is not told which monitor is the primary one");
  const platform::ScreenInfo screen = d.platform().screen();
  const PixelRect reported{screen.left, screen.top, screen.width, screen.height};
  check(reported == *monitor,
        "the screen is " + describe(reported) + ", not the primary monitor " + describe(*monitor));
  Window window(c);
  const PixelRect opened{screen.left + (screen.width - FormRect.width) / 2,
                         screen.top + (screen.height - FormRect.height) / 2, FormRect.width, FormRect.height};
  if (!window.show(opened)) return;
  bool cameUp = false;
  std::optional<BoxView> view;
  const int answer = withBox(c, {u"Text", box::OkOnly | box::Information, u"Title"}, cameUp, [&] {
    view = d.openBox();
    check(d.answer(box::Ok), "the box's OK could not be pressed");
  });
  check(answer == box::Ok, "the box answered " + std::to_string(answer));
  if (!check(cameUp && view.has_value(), "no box came up")) return;
  if (view->onWindowsScreen) check(*view->onWindowsScreen, "the box is on another screen than the window");
  if (view->frame) {
    check(centredOn(*view->frame, opened),
          "the box at " + describe(*view->frame) + " is not centred on the window at " + describe(opened));
  }
}

// The buttons' reports alone: the pointer's way to a press comes as moves, and the
// shift keys held with it as keys of their own.
std::vector<Report> buttonsOnly(const std::vector<Report>& reports) {
  std::vector<Report> out;
  for (const Report& r : reports) {
    if (r.kind == Kind::Press || r.kind == Kind::Release || r.kind == Kind::DoubleClick) out.push_back(r);
  }
  return out;
}

bool sameMouse(const Report& report, Kind kind, std::int16_t button, std::int16_t shift, int x, int y) {
  return report.kind == kind && report.mouse.button == button && report.mouse.shift == shift && report.mouse.x == x &&
         report.mouse.y == y;
}

void mouseButtonsAndShiftKeysCarryWindowsCodes(Context& c) {
  Driver& d = c.driver;
  Window window(c);
  window.show(FormRect);
  struct Row {
    const char* name;
    Button button;
    std::int16_t shift;
    std::int16_t code;  // 0: an extra button, any code above MiddleButton
    int pressX, pressY, releaseX, releaseY;
  };
  using platform::AltKey;
  using platform::ControlKey;
  using platform::ShiftKey;
  const Row rows[] = {
      {"left with Shift", Button::Left, ShiftKey, platform::LeftButton, 10, 20, 11, 21},
      // Released off the window: still reported, at a point outside it.
      {"right with Ctrl", Button::Right, ControlKey, platform::RightButton, 30, 40, -5, -7},
      {"middle", Button::Middle, 0, platform::MiddleButton, 1, 2, 1, 2},
      {"first extra with Alt", Button::Extra1, AltKey, 0, 3, 4, 3, 4},
      {"second extra with all three", Button::Extra2, ShiftKey | ControlKey | AltKey, 0, 5, 6, 5, 6},
  };
  std::vector<std::int16_t> extraCodes;
  int made = 0;
  for (const Row& row : rows) {
    const std::string where = std::string(row.name) + ": ";
    c.sink.clear();
    if (!d.press(row.button, row.shift, row.pressX, row.pressY) ||
        !d.release(row.button, row.shift, row.releaseX, row.releaseY)) {
      note(where + "the driver cannot make it");
      continue;
    }
    ++made;
    // The pointer's moves to the press come as moves, which are not what this row is about.
    d.pumpUntil([&] { return buttonsOnly(c.sink.reports()).size() >= 2; });
    d.settle();
    const auto got = buttonsOnly(c.sink.reports());
    if (!check(got.size() == 2, where + "reported " + c.sink.text())) continue;
    const std::int16_t code = row.code != 0 ? row.code : got[0].mouse.button;
    if (row.code == 0) {
      check(code > platform::MiddleButton, where + "an extra button was given code " + std::to_string(code));
      extraCodes.push_back(code);
    }
    check(sameMouse(got[0], Kind::Press, code, row.shift, row.pressX, row.pressY),
          where + "the press was reported as " + describe(got[0]));
    check(sameMouse(got[1], Kind::Release, code, row.shift, row.releaseX, row.releaseY),
          where + "the release was reported as " + describe(got[1]));
  }
  if (made == 0) skip("the driver cannot press the mouse's buttons");
  if (extraCodes.size() == 2) check(extraCodes[0] != extraCodes[1], "the two extra buttons have one code");

  // A move or-s the buttons held.
  c.sink.clear();
  if (d.press(Button::Left, 0, 20, 20) && d.press(Button::Right, 0, 20, 20) && d.move(23, 24)) {
    const auto movedWithBoth = [&] {
      const auto moves = c.sink.of(Kind::Move);
      return !moves.empty() &&
             sameMouse(moves.back(), Kind::Move, platform::LeftButton | platform::RightButton, 0, 23, 24);
    };
    d.pumpUntil(movedWithBoth);
    check(movedWithBoth(), "a move with two buttons held reported " + c.sink.text());
    d.release(Button::Right, 0, 23, 24);
    d.release(Button::Left, 0, 23, 24);
    // Both releases in before the next case begins, so that none is taken for its own.
    d.pumpUntil([&] { return c.sink.of(Kind::Release).size() >= 2; });
    d.settle();
  } else {
    note("the driver cannot move the pointer with buttons held");
  }
}

std::string kinds(const std::vector<Report>& reports) {
  std::string out;
  for (const Report& r : reports) {
    out += r.kind == Kind::Press         ? 'p'
           : r.kind == Kind::Release     ? 'r'
           : r.kind == Kind::DoubleClick ? 'd'
           : r.kind == Kind::Move        ? 'm'
                                         : '?';
  }
  return out;
}

void theSecondPressOfADoubleClickIsReportedInsteadOfAPress(Context& c) {
  Driver& d = c.driver;
  Window window(c);
  window.show(FormRect);
  c.sink.clear();
  if (!d.doubleClick(Button::Left, 10, 12)) skip("the driver cannot make a double click");
  // Waited for whole: a wait for a count could end on the first three and one more.
  d.pumpUntil([&] { return kinds(buttonsOnly(c.sink.reports())) == "prdr"; });
  d.settle();
  const auto got = buttonsOnly(c.sink.reports());
  check(kinds(got) == "prdr", "a double click reported " + c.sink.text());
  if (got.size() == 4) {
    check(sameMouse(got[2], Kind::DoubleClick, platform::LeftButton, 0, 10, 12),
          "the second press was reported as " + describe(got[2]));
  }

  // The rest needs presses timed and placed at will, which not every driver can make.
  struct Row {
    const char* name;
    Button button;
    int x;
    bool late;
    const char* expected;
  };
  const int far = d.doubleClickDistance() + 2;
  const Row rows[] = {
      {"the press after a double click starts over", Button::Left, 10, false, "pr"},
      // After a first press, as the one before.
      {"once the time has passed: a press", Button::Left, 10, true, "pr"},
      {"soon and near: a double click", Button::Left, 11, false, "dr"},
      {"another button: a press", Button::Right, 11, false, "pr"},
      {"too far: a press", Button::Right, 11 + far, false, "pr"},
      {"soon and near again: a double click", Button::Right, 11 + far, false, "dr"},
  };
  for (const Row& row : rows) {
    c.sink.clear();
    if (!d.click(row.button, row.x, 12, row.late)) {
      note("the driver cannot time presses; left out: the rows after a whole double click");
      break;
    }
    d.pumpUntil([&] { return kinds(buttonsOnly(c.sink.reports())) == row.expected; });
    d.settle();
    check(kinds(buttonsOnly(c.sink.reports())) == row.expected, std::string(row.name) + ": reported " + c.sink.text());
  }
}

void keysCarryWindowsCodesAndTheirCharacters(Context& c) {
  Driver& d = c.driver;
  Window window(c);
  window.show(FormRect);
  using platform::AltKey;
  using platform::ControlKey;
  using platform::ShiftKey;
  struct Row {
    const char* name;
    Key key;
    std::int16_t shift;
    std::u16string_view text;
    std::int32_t code;
    int repeats;
  };
  const Row rows[] = {
      {"a", Key::A, 0, u"a", 'A', 0},
      {"Shift+A", Key::A, ShiftKey, u"A", 'A', 0},
      {"5", Key::Digit5, 0, u"5", '5', 0},
      {"keypad 5", Key::Keypad5, 0, u"5", vk::Numpad5, 0},
      {"Alt+F5", Key::F5, AltKey, u"", vk::F5, 0},
      {"Return", Key::Return, 0, u"\r", vk::Return, 0},
      {"Escape", Key::Escape, 0, u"\x1b", vk::Escape, 0},
      {"Ctrl+Left", Key::Left, ControlKey, u"", vk::Left, 0},
      {"comma", Key::Comma, 0, u",", vk::OemComma, 0},
      // The Ctrl key's own press already counts it as held, as on Windows.
      {"Ctrl alone", Key::Control, ControlKey, u"", vk::Control, 0},
      // Held, a key repeats its down and its character, and goes up once.
      {"a held", Key::A, 0, u"a", 'A', 2},
  };
  int made = 0;
  for (const Row& row : rows) {
    const std::string where = std::string(row.name) + ": ";
    c.sink.clear();
    const std::int16_t held = row.key == Key::Control ? std::int16_t{0} : row.shift;
    if (!d.key(row.key, held, row.repeats)) {
      note(where + "the driver cannot make it");
      continue;
    }
    ++made;
    // The shift keys held for the row are keys of their own, pressed before it.
    const auto rowKeys = [&] {
      std::vector<Report> keys;
      for (const Report& r : c.sink.of(Kind::Key)) {
        const bool shiftKey = r.key.key == vk::Shift || r.key.key == vk::Control || r.key.key == vk::Menu;
        if (!shiftKey || row.key == Key::Control) keys.push_back(r);
      }
      return keys;
    };
    // Every row ends with its key going up.
    d.pumpUntil([&] {
      const auto keys = rowKeys();
      return !keys.empty() && keys.back().key.action == KeyAction::Up && keys.back().key.key == row.code;
    });
    d.settle();
    std::vector<std::pair<KeyAction, std::int32_t>> expected;
    for (int down = 0; down <= row.repeats; ++down) {
      expected.emplace_back(KeyAction::Down, row.code);
      for (const char16_t ch : row.text) expected.emplace_back(KeyAction::Press, ch);
    }
    expected.emplace_back(KeyAction::Up, row.code);
    const std::vector<Report> keys = rowKeys();
    std::vector<std::pair<KeyAction, std::int32_t>> got;
    got.reserve(keys.size());
    for (const Report& r : keys) got.emplace_back(r.key.action, r.key.key);
    check(got == expected, where + "reported " + c.sink.text());
    if (!keys.empty()) {
      check(keys.front().key.shift == row.shift,
            where + "the down carries shift " + std::to_string(keys.front().key.shift));
    }
    check(c.sink.closes() == 0, where + "a key asked to close");
  }
  if (made == 0) skip("the driver cannot press keys");
}

void theSystemsCloseAndAltF4AskToClose(Context& c) {
  Driver& d = c.driver;
  Window window(c);
  window.show(FormRect);
  c.sink.clear();
  bool made = false;
  if (d.closeFromSystem()) {
    made = true;
    check(d.pumpUntil([&] { return c.sink.closes() == 1; }), "the system's close reported " + c.sink.text());
    d.settle();
    // The run decides what ends, not the backend.
    check(d.windowExists(WindowTitle) && d.mapped(WindowTitle), "the system's close took the window away");
  } else {
    note("the driver cannot close the window as the system does");
  }
  c.sink.clear();
  if (d.altF4()) {
    made = true;
    check(d.pumpUntil([&] { return c.sink.closes() == 1; }), "Alt+F4 reported " + c.sink.text());
    d.settle();
    check(c.sink.closes() == 1, "Alt+F4 asked to close " + std::to_string(c.sink.closes()) + " times");
    check(d.windowExists(WindowTitle) && d.mapped(WindowTitle), "Alt+F4 took the window away");
  } else {
    note("the driver cannot press Alt+F4");
  }
  if (!made) skip("the driver can neither close the window as the system does nor press Alt+F4");
}

void signalsAskToClose(Context& c) {
  Driver& d = c.driver;
  const auto signals = d.closingSignals();
  if (signals.empty()) skip("no signals reach a process here");
  Window window(c);
  window.show(FormRect);
  for (const auto& [number, name] : signals) {
    c.sink.clear();
    check(std::raise(number) == 0, "could not raise " + name);
    check(d.pumpUntil([&] { return c.sink.closes() == 1; }), name + " reported " + c.sink.text());
  }
}

void aPictureThatCannotBeDecodedThrowsPlatformError(Context& c) {
  Driver& d = c.driver;
  if (!d.decodesPicture()) skip("this backend draws nothing, so it decodes no picture");
  // The markers of a JPEG stream with nothing a decoder can read between them.
  static const std::uint8_t broken[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0x13, 0x37, 0xFF, 0xD9};
  bool threw = false;
  try {
    d.platform().createWindow({WindowTitle, broken, platform::Rgb{}});
  } catch (const platform::PlatformError&) {
    threw = true;
  }
  check(threw, "createWindow took a picture it cannot decode");
  if (!threw) d.platform().destroyWindow();
  // The backend is still there for a window that can be made.
  Window window(c);
  window.show({60, 70, 100, 100});
}

void inputOnTheWindowWhileABoxIsShownIsNotReported(Context& c) {
  Driver& d = c.driver;
  if (!d.inputFollowsModality()) skip("the driver's input reaches a window whatever the system would let through");
  Window window(c);
  window.show(FormRect);
  d.settle();
  c.sink.clear();
  bool cameUp = false;
  bool made = false;
  const int answer = withBox(c, {u"Text", box::OkOnly | box::Information, u"Title"}, cameUp, [&] {
    // A corner of the window, clear of the box centred on it.
    made = d.press(Button::Left, 0, 5, 5) && d.release(Button::Left, 0, 5, 5) && d.press(Button::Right, 0, 6, 5) &&
           d.release(Button::Right, 0, 6, 5);
    d.settle();
    check(d.answer(box::Ok), "the box's OK could not be pressed");
  });
  d.settle();
  check(cameUp, "no box came up");
  check(made, "the driver could not click the window");
  check(answer == box::Ok, "the box answered " + std::to_string(answer));
  check(buttonsOnly(c.sink.reports()).empty(), "clicks on the window while the box was up reported " + c.sink.text());
}

void inputMadeAsSoonAsABoxIsGoneIsReported(Context& c) {
  Driver& d = c.driver;
  if (!d.boxLoopIsBackends()) skip("a box here is its test's script, not a loop that can be left open");
  Window window(c);
  window.show(FormRect);
  d.settle();
  c.sink.clear();
  bool cameUp = false;
  bool queued = false;
  const int answer = withBox(c, {u"Text", box::OkOnly | box::Information, u"Title"}, cameUp, [&] {
    d.settle();
    check(d.answer(box::Ok), "the box's OK could not be pressed");
    // Gone from the screen while the backend's box call has yet to return (this runs
    // inside its loop): a click now is on a window that is the user's again.
    check(d.pumpUntil([&] { return !d.openBox(); }), "the box stayed on the screen");
    queued = d.clickQueued(Button::Right, 6, 5);
    // Still inside the box's call: the click must come through now, not be held back
    // as one made while the box showed.
    if (queued) {
      check(d.pumpUntil([&] { return buttonsOnly(c.sink.reports()).size() >= 2; }),
            "a click made once the box was gone was not reported: " + c.sink.text());
    }
  });
  if (!queued) skip("the driver's input is delivered as it is made");
  d.settle();
  check(cameUp, "no box came up");
  check(answer == box::Ok, "the box answered " + std::to_string(answer));
  const auto got = buttonsOnly(c.sink.reports());
  check(got.size() == 2 && sameMouse(got[0], Kind::Press, platform::RightButton, 0, 6, 5) &&
            sameMouse(got[1], Kind::Release, platform::RightButton, 0, 6, 5),
        "reported " + c.sink.text());
}

void inputMadeBeforeABoxIsShownIsReportedInOrder(Context& c) {
  Driver& d = c.driver;
  Window window(c);
  window.show(FormRect);
  d.settle();
  c.sink.clear();
  if (!d.clickQueued(Button::Left, 5, 5) || !d.clickQueued(Button::Right, 7, 5)) {
    skip("the driver's input is delivered as it is made");
  }
  // The box is asked for before the loop has run: the clicks are still on their way.
  bool cameUp = false;
  const int answer = withBox(c, {u"Text", box::OkOnly | box::Information, u"Title"}, cameUp, [&] {
    d.settle();
    check(d.answer(box::Ok), "the box's OK could not be pressed");
  });
  d.settle();
  check(cameUp, "no box came up");
  check(answer == box::Ok, "the box answered " + std::to_string(answer));
  const auto got = buttonsOnly(c.sink.reports());
  check(got.size() == 4 && sameMouse(got[0], Kind::Press, platform::LeftButton, 0, 5, 5) &&
            sameMouse(got[1], Kind::Release, platform::LeftButton, 0, 5, 5) &&
            sameMouse(got[2], Kind::Press, platform::RightButton, 0, 7, 5) &&
            sameMouse(got[3], Kind::Release, platform::RightButton, 0, 7, 5),
        "two clicks made before the box reported " + c.sink.text());
}

// Last: what the contract says of quit() ends what it says of the backend.
void quitClosesAnOpenBoxAndEndsTheLoop(Context& c) {
  Driver& d = c.driver;
  if (!d.boxLoopIsBackends()) skip("this backend's boxes are its tests' scripts, which quit() does not end");
  Window window(c);
  window.show(FormRect);
  bool cameUp = false;
  bool boxReturned = false;
  int answer = -1;
  bool stillOpen = false;
  // Only quit() ends this loop and the box: if it failed to, the runner hangs and its
  // test fails on its time limit.
  c.sink.onTick = [&](int tick) {
    if (tick != 3) return;
    answer = withBox(c, {u"Do You want to Exit?", box::YesNo | box::Question, u"Exit"}, cameUp,
                     [&] { d.platform().quit(); });
    boxReturned = true;
    stillOpen = d.openBox().has_value();
  };
  d.platform().startTimer(10ms);
  d.platform().runEventLoop();
  d.platform().stopTimer();
  check(boxReturned, "the loop ended before the box was shown");
  check(cameUp, "no box came up");
  check(answer == 0, "the box quit() closed answered " + std::to_string(answer));
  check(!stillOpen, "the box is still open after quit()");
}

}  // namespace

const std::vector<Case>& contractCases() {
  static const std::vector<Case> cases{
      {"window_is_created_hidden_at_the_origin_without_area", windowIsCreatedHiddenAtTheOriginWithoutArea},
      {"fitting_a_rectangle_touches_nothing", fittingARectangleTouchesNothing},
      {"a_rectangle_is_applied_at_once_in_one_move", aRectangleIsAppliedAtOnceInOneMove},
      {"a_window_without_area_stays_unshown_until_it_has_one", aWindowWithoutAreaIsLegalAndStaysUnshownUntilItHasOne},
      {"echoes_are_not_reported_and_moves_from_outside_are", echoesAreNotReportedAndMovesFromOutsideAre},
      {"the_timer_is_periodic_and_stops_and_starts_again", theTimerIsPeriodicAndStopsAndStartsAgain},
      {"late_ticks_coalesce_and_stopping_cancels_a_due_one", lateTicksCoalesceAndStoppingCancelsADueOne},
      {"the_timer_ticks_while_a_box_is_open", theTimerTicksWhileABoxIsOpen},
      {"preparing_boxes_shows_nothing", preparingBoxesShowsNothing},
      {"boxes_are_modal_owned_centred_and_answer_with_the_buttons_code",
       boxesAreModalOwnedCentredAndAnswerWithTheButtonsCode},
      {"a_box_before_any_window_is_centred_on_the_screen", aBoxBeforeAnyWindowIsCentredOnTheScreen},
      {"the_screen_is_the_primary_monitor_and_the_window_opens_at_its_centre",
       theScreenIsThePrimaryMonitorAndTheWindowOpensAtItsCentre},
      {"mouse_buttons_and_shift_keys_carry_windows_codes", mouseButtonsAndShiftKeysCarryWindowsCodes},
      {"the_second_press_of_a_double_click_is_reported_instead_of_a_press",
       theSecondPressOfADoubleClickIsReportedInsteadOfAPress},
      {"keys_carry_windows_codes_and_their_characters", keysCarryWindowsCodesAndTheirCharacters},
      {"the_systems_close_and_alt_f4_ask_to_close", theSystemsCloseAndAltF4AskToClose},
      {"signals_ask_to_close", signalsAskToClose},
      {"input_on_the_window_while_a_box_is_shown_is_not_reported", inputOnTheWindowWhileABoxIsShownIsNotReported},
      {"input_made_before_a_box_is_shown_is_reported_in_order", inputMadeBeforeABoxIsShownIsReportedInOrder},
      {"input_made_as_soon_as_a_box_is_gone_is_reported", inputMadeAsSoonAsABoxIsGoneIsReported},
      {"a_picture_that_cannot_be_decoded_throws_platform_error", aPictureThatCannotBeDecodedThrowsPlatformError},
      {"quit_closes_an_open_box_and_ends_the_loop", quitClosesAnOpenBoxAndEndsTheLoop},
  };
  return cases;
}

int runContract(Driver& driver, int argc, char** argv) {
  RecordingSink sink;
  driver.platform().setEventSink(&sink);
  const int status = runCases(driver, sink, contractCases(), argc, argv);
  driver.platform().setEventSink(nullptr);
  return status;
}

}  // namespace quenlow::conformance
