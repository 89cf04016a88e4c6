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
