# Cross-builds this same source tree into <build>/windows as Quenlow.exe, with the
# MinGW-w64 i686 toolchain, as a step of the native build. Sets QUENLOW_WINDOWS_EXE
# to the executable's path for the tests (and QUENLOW_WINDOWS_PROBE to the backend's
# test program, QUENLOW_WINDOWS_CONFORMANCE to its conformance runner); leaves it empty when the cross compiler is
# missing, which is an error only with QUENLOW_REQUIRE_WINDOWS. Included from the
# top-level directory, so the variable is seen by tests/ below it.
include(ExternalProject)

# CI must not drop the Windows tests silently; CI=true is set there.
option(QUENLOW_REQUIRE_WINDOWS "Fail to configure when Quenlow.exe cannot be cross-built" ${_werror_default})

find_program(QUENLOW_MINGW_CXX NAMES i686-w64-mingw32-g++-win32 i686-w64-mingw32-g++)
find_program(QUENLOW_MINGW_WINDRES NAMES i686-w64-mingw32-windres)
find_package(Python3 COMPONENTS Interpreter)

# A plain variable, not a cache entry, so that no stale path outlives a configure
# that does not build the exe.
unset(QUENLOW_WINDOWS_EXE CACHE)
if(NOT QUENLOW_MINGW_CXX OR NOT QUENLOW_MINGW_WINDRES OR NOT Python3_Interpreter_FOUND)
  set(_why "needs g++-mingw-w64-i686-win32, binutils-mingw-w64-i686 and python3")
  if(QUENLOW_REQUIRE_WINDOWS)
    message(FATAL_ERROR "Quenlow.exe cannot be built: ${_why} (scripts/install-deps.sh installs them)")
  endif()
  message(STATUS "Quenlow.exe is not built, nor tested: ${_why}")
  set(QUENLOW_WINDOWS_EXE "")
  return()
endif()

set(_windows_dir "${CMAKE_BINARY_DIR}/windows")
set(_windows_exe "${_windows_dir}/app/Quenlow.exe")
set(_windows_probe "${_windows_dir}/app/platform/win32/quenlow_win32_probe.exe")
set(_windows_conformance "${_windows_dir}/app/platform/win32/quenlow_win32_conformance.exe")
set(_windows_floor "${_windows_dir}/quenlow_floor_win32.exe")
ExternalProject_Add(quenlow_windows
  SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  BINARY_DIR "${_windows_dir}"
  CMAKE_ARGS
    "-DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-i686.cmake"
    -DCMAKE_BUILD_TYPE=Release
    -DQUENLOW_TESTS=OFF
    # The backend's test programs only for a build that runs the tests.
    "-DQUENLOW_WIN32_PROBE=${QUENLOW_TESTS}"
    "-DQUENLOW_SOURCE_DATE_EPOCH=${QUENLOW_SOURCE_DATE_EPOCH}"
    "-DQUENLOW_WERROR=${QUENLOW_WERROR}"
    "-DPython3_EXECUTABLE=${Python3_EXECUTABLE}"
  INSTALL_COMMAND ""
  # The sources are this tree's own: let the inner build decide what is out of date.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS "${_windows_exe}" "${_windows_probe}" "${_windows_conformance}" "${_windows_floor}")

set(QUENLOW_WINDOWS_EXE "${_windows_exe}")
# The backend's own test program, run under Wine beside the exe.
set(QUENLOW_WINDOWS_PROBE "${_windows_probe}")
# The backend contract's conformance suite for this backend, run under Wine too.
set(QUENLOW_WINDOWS_CONFORMANCE "${_windows_conformance}")
# The Win32 floor that bench/run --wine measures Quenlow.exe against.
set(QUENLOW_WINDOWS_FLOOR "${_windows_floor}")
