// What Qt costs before a program has done anything of its own: the measure of how near the program's
// start-up can come to the floor's. `quenlow_qt_start` loads the libraries the program links (Qt Widgets
// and what it pulls in) and ends; `quenlow_qt_start application` also makes the QApplication on $DISPLAY
// and ends at once, without the teardown. Time either with `perf stat -r 30` or hyperfine.
#include <unistd.h>

#include <QApplication>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "application") == 0) {
    int qtArgc = 1;
    const QApplication app(qtArgc, argv);
    _exit(0);
  }
  // A call into the library, so that the linker keeps it whatever its options.
  return QApplication::doubleClickInterval() < 0 ? 1 : 0;
}
