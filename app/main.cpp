// The program entry: hands the project to the runtime, which runs it to its end.
#include "program/project.hpp"
#include "runtime/run.hpp"

int main() { return quenlow::runtime::run(quenlow::project()); }
