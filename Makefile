# The two commands a newcomer needs, and a few more. Each installs the Debian
# packages it needs first (skipped when present), then builds with CMake presets.
#
#   make run     build the Linux program and start it (needs an X display)
#   make test    build everything (Linux program, Quenlow.exe) and run every test
#   make windows build Quenlow.exe alone
#   make bench   run the benchmarks against the raw-Xlib floor

PRESET ?= linux
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL ?= $(JOBS)

.PHONY: run test build deps deps-build windows bench clean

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

clean:
	rm -rf build
