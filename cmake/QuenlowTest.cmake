# quenlow_add_test(<name> SOURCES <files...> LABELS <labels...> [LIBRARIES <libs...>] [ENVIRONMENT <VAR=value...>])
#   A GoogleTest executable registered with CTest, one CTest test per test case.
# quenlow_add_command_test(<name> COMMAND <cmd...> LABELS <labels...> [TIMEOUT <s>] [ENVIRONMENT <VAR=value...>])
#   Any other command as one CTest test. Python finds the tests' and benchmarks' shared kit
#   (tests/support/quenlow_testkit) on its path, and writes no bytecode into the source tree.
find_package(GTest REQUIRED)
include(GoogleTest)

function(quenlow_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "SOURCES;LABELS;LIBRARIES;ENVIRONMENT")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest GTest::gtest_main)
  quenlow_warnings(${name})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS "${arg_LABELS}" TIMEOUT ${arg_TIMEOUT}
                       ENVIRONMENT "${arg_ENVIRONMENT}" DISCOVERY_TIMEOUT 60)
endfunction()

function(quenlow_add_command_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT;WORKING_DIRECTORY" "COMMAND;LABELS;ENVIRONMENT")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  add_test(NAME ${name} COMMAND ${arg_COMMAND} WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}")
  set(_environment "PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/support" PYTHONDONTWRITEBYTECODE=1 ${arg_ENVIRONMENT})
  set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}" TIMEOUT ${arg_TIMEOUT}
                       ENVIRONMENT "${_environment}")
endfunction()
