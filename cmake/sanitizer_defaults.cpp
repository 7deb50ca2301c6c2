// The sanitizers' default options, built into every executable of a sanitizer build
// (QUENLOW_SANITIZE), so that a run behaves the same however it is started: from CTest,
// from a test harness that gives the program a clean environment, or by hand. Options
// in ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS still override these.

// The runtimes look these functions up by their reserved names; nothing of ours calls them.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" const char* __asan_default_options() {
  return "detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:"
         "detect_leaks=1:halt_on_error=1";
}

extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

// The programs' stderr is checked by the tests, so a leak report says only what leaked.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

// Leaks inside system libraries that the program cannot free. Nothing of ours belongs
// here. libdbus keeps the read buffer of the bus connection that QtDBus's own thread
// reads from until the process exits; no frame of ours is on that allocation's stack.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
// NOLINTEND(bugprone-reserved-identifier)
