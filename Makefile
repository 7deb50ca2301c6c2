# The two commands a newcomer needs, and a few more. Each installs the Debian
# packages it needs first (skipped when present), then builds with CMake presets.
#
#   make run     build the Linux program and start it (needs an X display)
#   make test    build everything (Linux program, Quenlow.exe) and run every test
#   make windows build Quenlow.exe alone
#   make bench   run the benchmarks against the raw-Xlib floor
#   make soak    build as make test does, then run the e2e tests 10 times pinned to cores 0,1
#                beside 2 busy processes and print each test's failures out of the runs; set
#                SOAK_RUNS, SOAK_CPUS, SOAK_BUSY, SOAK_FILTER (more ctest arguments) or
#                SOAK_BUILD=0 (scripts/soak.py --help); logs in build/linux/soak/run-K/

PRESET ?= linux
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL ?= $(JOBS)

.PHONY: run test build deps deps-build windows bench soak clean

deps-build:
	@scripts/install-deps.sh build

deps:
	@scripts/install-deps.sh all

build: deps-build
	cmake --preset app
	cmake --build --preset app

run: build
	build/app/app/quenlow

test: deps
	cmake --workflow --preset $(PRESET)

windows: deps
	cmake --preset windows
	cmake --build --preset windows

bench: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)
	bench/run.py

# The script installs the dependencies and builds first itself, unless SOAK_BUILD=0.
soak:
	scripts/soak.py

clean:
	rm -rf build
