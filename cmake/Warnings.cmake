# Warnings are errors for our own code; third-party sources use formatter_thirdparty_flags.
add_library(formatter_warnings INTERFACE)
target_compile_options(formatter_warnings INTERFACE
  -Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers
  $<$<COMPILE_LANGUAGE:CXX>:-Wno-deprecated-copy>)

# formatter_target(<target>): the common settings of every target of the suite.
function(formatter_target tgt)
  target_link_libraries(${tgt} PRIVATE formatter_warnings)
endfunction()

# formatter_gtest(<name> SOURCES ... LIBS ...): a GoogleTest program registered with ctest.
function(formatter_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  formatter_target(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name}
    PROPERTIES ENVIRONMENT "FORMATTER_BIN=${CMAKE_BINARY_DIR}/bin"
    DISCOVERY_TIMEOUT 60)
endfunction()

# formatter_device_test(<program>): registers a suite program with ctest, run
# on a fresh simulated device of its own (a folder emptied before each run).
function(formatter_device_test program)
  set(device ${CMAKE_CURRENT_BINARY_DIR}/device)
  add_test(NAME ${program}.fresh_device COMMAND ${CMAKE_COMMAND} -E rm -rf ${device})
  set_tests_properties(${program}.fresh_device PROPERTIES FIXTURES_SETUP ${program}_device)
  add_test(NAME ${program} COMMAND ${program})
  set_tests_properties(${program} PROPERTIES
    ENVIRONMENT "FORMATTER_ROOT=${device}"
    FIXTURES_REQUIRED ${program}_device
    TIMEOUT 60)
endfunction()
