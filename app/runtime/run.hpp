// The run of a project: builds the start-up form from its description, raises its
// load notification, shows it, turns what the platform reports into the program's
// notifications and ends the run.
//
// What may run while a modal box is open: timer ticks, yes; mouse and key input
// that arrives meanwhile waits, in order, until the handler that opened the box has
// returned, so that no two input handlers are ever on the stack at once.
#pragma once

#include <deque>
#include <memory>
#include <variant>

#include "platform/platform.hpp"
#include "runtime/description.hpp"
#include "runtime/form.hpp"

namespace quenlow::runtime {

enum class RunState { Starting, Opening, Idle, Ended };

class Run final : private platform::EventSink, private FormSite {
 public:
  Run(const ProjectDescription& project, platform::Platform& platform, CallHook* hook = nullptr);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Starting: builds the form, runs its load handler, shows it, starts its timers.
  // Nothing leaves it: what fails before the window exists ends the run as one that
  // could not start, with its line; what fails after, as an untrapped error.
  void start();
  // The platform's event loop, until the run ends; what leaves it is untrapped.
  void runEventLoop();

  RunState state() const { return state_; }
  // One of the contract's exit statuses; meaningful once the state is Ended.
  int exitCode() const { return exitCode_; }
  double twipsPerPixel() const { return twipsPerPixel_; }
  // The start-up form, for tests; null before start(). It outlives the end of the
  // run so that what the handlers left can be inspected.
  Form* form() const { return form_.get(); }
  long formUseCount() const { return form_.use_count(); }

 private:
  struct Deferred {
    enum class Kind { Press, Release, DoubleClick, Move, Key } kind;
    platform::MouseEvent mouse;
    platform::KeyEvent key;
  };

  // EventSink. No entry lets anything out, as the contract has it: what fails in one
  // goes to the untrapped-error policy.
  void timerDue() noexcept override;
  void mousePressed(const platform::MouseEvent& event) noexcept override;
  void mouseReleased(const platform::MouseEvent& event) noexcept override;
  void mouseDoubleClicked(const platform::MouseEvent& event) noexcept override;
  void mouseMoved(const platform::MouseEvent& event) noexcept override;
  void keyEvent(const platform::KeyEvent& event) noexcept override;
  void geometryChanged(const platform::PixelRect& rect) noexcept override;
  void closeRequested() noexcept override;

  // FormSite
  CallHook* callHook() const override { return hook_; }
  void ensureRunning() const override;
  void geometryWritten(Form& form) override;
  void timerEnabledChanged(Timer& timer) override;
  std::int32_t showMessageBox(std::u16string_view text, std::uint32_t flags, std::u16string_view title) override;
  void end() override;

  void input(const Deferred& event);
  void handleInput(const Deferred& event);
  void dispatch(std::u16string_view component, Notification notification, MouseArgs args = {});
  // Runs `body` and hands whatever leaves it to untrappedCurrent().
  template <typename Body>
  void guarded(const Body& body) noexcept;
  // The exception being handled, as the run-time error it is reported as.
  void untrappedCurrent() noexcept;
  // The untrapped-error policy: the stderr line, the critical box, the end with
  // RunFailedExit. Takes a view so that out of memory needs nothing built.
  void untrapped(int number, std::u16string_view description) noexcept;
  void stopDispatch(int exitCode);
  void tearDown();
  void updateTimer();
  void showGeometry();
  void openingOver();
  platform::PixelRect toPixels(const Geometry& geometry) const;
  Geometry fromPixels(const platform::PixelRect& rect) const;
  MouseArgs toArgs(const platform::MouseEvent& event) const;
  bool inside(const platform::MouseEvent& event) const;

  const ProjectDescription& project_;
  platform::Platform& platform_;
  CallHook* hook_;
  FormRef form_;
  RunState state_ = RunState::Starting;
  int exitCode_ = platform::CleanExit;
  double twipsPerPixel_ = 15.0;
  bool windowCreated_ = false;
  bool timerRunning_ = false;
  // The window's rectangle as the held values round to, fitted by the platform, and
  // what the native window shows; they differ while a handler writes.
  platform::PixelRect held_{};
  platform::PixelRect shown_{};
  bool boxesPrepared_ = false;
  // The run-time error's box is open: the run has ended, and a close only closes it.
  bool errorShown_ = false;
  // Handlers now on the stack for input notifications.
  int inputDepth_ = 0;
  std::deque<Deferred> deferred_;
  // Buttons pressed over the window whose release will make a click.
  std::int16_t clickable_ = 0;
};

// Runs a project on the given platform to its end; returns the exit status.
int run(const ProjectDescription& project, platform::Platform& platform, CallHook* hook = nullptr);

// Writes the one line of a run that could not start, for the exception being handled,
// and returns StartFailedExit.
int startFailed(std::u16string_view projectName) noexcept;

// Runs a project on the backend linked into this executable.
int run(const ProjectDescription& project);

}  // namespace quenlow::runtime
