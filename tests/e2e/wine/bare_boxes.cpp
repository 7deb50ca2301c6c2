// The bare Win32 program that the Wine tests measure Quenlow.exe's boxes against: it
// shows COUNT message boxes in a row with MessageBoxW, as Quenlow.exe shows its exit
// question, and does nothing else: no window, no manifest, no hook. Wine's own losses of
// the keyboard focus are what this program's boxes suffer; any beyond them are Quenlow's.
//
//   bare_boxes.exe COUNT     box i is titled "Box i of COUNT"
//
// Prints each answer on stdout; the exit status is 0 when every box was answered No,
// 1 when one was answered otherwise, 2 on a wrong COUNT.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  char* end = nullptr;
  const long count = argc == 2 ? std::strtol(argv[1], &end, 10) : 0;
  if (end == nullptr || *end != '\0' || count < 1) {
    std::fprintf(stderr, "usage: bare_boxes.exe COUNT\n");
    return 2;
  }
  int status = 0;
  for (long i = 1; i <= count; ++i) {
    const std::wstring title = L"Box " + std::to_wstring(i) + L" of " + std::to_wstring(count);
    const int answer = MessageBoxW(nullptr, L"Do You want to Exit?", title.c_str(), MB_YESNO | MB_ICONQUESTION);
    std::printf("box %ld answered %s\n", i, answer == IDNO ? "No" : answer == IDYES ? "Yes" : "otherwise");
    std::fflush(stdout);
    if (answer != IDNO) status = 1;
  }
  return status;
}
