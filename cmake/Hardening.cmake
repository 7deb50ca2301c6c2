# Compiler and linker hardening, applied as directory-wide flags so that every target
# of ours (the program, its libraries, the tests and the benchmarks) gets it without
# each CMakeLists.txt having to ask. GoogleTest comes prebuilt from Debian's
# libgtest-dev, so none of this reaches it; only our test sources are built with it.
#
# QUENLOW_SANITIZE (a list such as "address;undefined") builds everything with those
# sanitizers instead of _FORTIFY_SOURCE, which they do not combine with well: ASan
# intercepts the unchecked functions, and the fortified ones would bypass it.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

set(QUENLOW_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address;undefined (empty: none)")

if(WIN32)
  # ASLR and DEP. The ld of binutils 2.36 and later turns both on by default for PE
  # targets; saying so keeps that true with an older or differently configured ld.
  # --high-entropy-va applies to 64-bit images only, and this is an i686 build.
  add_link_options(LINKER:--dynamicbase LINKER:--nxcompat)
  return()
endif()

# PIE: executables are linked with -pie, and what goes into them is compiled with
# -fPIE (static libraries get -fPIC, which serves as well).
check_pie_supported(OUTPUT_VARIABLE _quenlow_pie_message LANGUAGES CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(FATAL_ERROR "The linker cannot make position-independent executables: ${_quenlow_pie_message}")
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong)
check_cxx_compiler_flag(-fstack-clash-protection QUENLOW_HAVE_STACK_CLASH_PROTECTION)
if(QUENLOW_HAVE_STACK_CLASH_PROTECTION)
  add_compile_options(-fstack-clash-protection)
endif()

# Full RELRO: the GOT is made read-only after start-up, which needs every symbol bound
# at load time.
add_link_options(LINKER:-z,relro LINKER:-z,now)

if(QUENLOW_SANITIZE)
  list(JOIN QUENLOW_SANITIZE "," _quenlow_sanitizers)
  # A sanitizer report ends the test that caused it instead of scrolling past.
  add_compile_options(-fsanitize=${_quenlow_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_quenlow_sanitizers})
  # Every executable gets the sanitizers' default options built in. The call waits until
  # the whole tree is read, since the executables are defined after this file.
  function(_quenlow_add_sanitizer_defaults dir)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/sanitizer_defaults.cpp")
      endif()
    endforeach()
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
      _quenlow_add_sanitizer_defaults("${subdir}")
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL _quenlow_add_sanitizer_defaults "${PROJECT_SOURCE_DIR}")
else()
  # The checks need the optimiser's object sizes; without optimisation glibc warns
  # and does nothing. -U first, since some toolchains define a level of their own.
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
