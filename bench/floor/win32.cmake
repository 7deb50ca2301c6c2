# The Win32 floor, cross-built with Quenlow.exe for bench/run.py --wine. Pure Win32 and the C runtime every
# Windows ships, linked statically against libgcc so that it needs no MinGW DLL either.
include(OpeningFigures)
quenlow_opening_figures()
quenlow_embed_file(quenlow_floor_win32_picture
  INPUT "${PROJECT_SOURCE_DIR}/resources/background.jpg" SYMBOL BackgroundJpeg)
add_executable(quenlow_floor_win32 WIN32 "${CMAKE_CURRENT_LIST_DIR}/floor_win32.cpp" ${quenlow_floor_win32_picture})
target_compile_features(quenlow_floor_win32 PRIVATE cxx_std_20)
target_compile_definitions(quenlow_floor_win32 PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                           _WIN32_WINNT=0x0601)
target_compile_options(quenlow_floor_win32 PRIVATE -fno-exceptions -fno-rtti)
target_link_libraries(quenlow_floor_win32 PRIVATE quenlow_opening_figures user32 gdi32 ole32 uuid winmm)
target_link_options(quenlow_floor_win32 PRIVATE -static-libgcc -static-libstdc++ $<$<CONFIG:Release,MinSizeRel>:-s>)
quenlow_warnings(quenlow_floor_win32)
