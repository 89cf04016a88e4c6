# GoogleTest from Debian's source package, built with the suite's -m32 flags.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
if(NOT TARGET GTest::gtest)
  if(EXISTS /usr/src/googletest/CMakeLists.txt)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/third_party/googletest EXCLUDE_FROM_ALL)
  else()
    message(FATAL_ERROR "googletest sources not found in /usr/src/googletest: run scripts/setup")
  endif()
endif()

# toml++ is used header-only so no i386 build of it is needed.
find_path(TOMLPP_INCLUDE_DIR toml++/toml.h REQUIRED)
add_library(tomlplusplus INTERFACE)
target_include_directories(tomlplusplus SYSTEM INTERFACE ${TOMLPP_INCLUDE_DIR})
target_compile_definitions(tomlplusplus INTERFACE TOML_HEADER_ONLY=1 TOML_EXCEPTIONS=1)

# The LZMA SDK decoder, compiled from the sources Debian's lzma-dev ships.
set(LZMA_SDK_DIR /usr/include/lzma)
if(EXISTS ${LZMA_SDK_DIR}/LzmaDec.c)
  add_library(lzmadec STATIC ${LZMA_SDK_DIR}/LzmaDec.c)
  target_include_directories(lzmadec SYSTEM PUBLIC ${LZMA_SDK_DIR})
  target_compile_options(lzmadec PRIVATE -w)
endif()
