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

# zlib from Debian's i386 package (zlib1g-dev:i386): its CRC-32 is the one the
# simulated drivers and the firmware's boot services compute.
find_path(ZLIB_I386_INCLUDE_DIR zlib.h REQUIRED)
find_library(ZLIB_I386_LIBRARY NAMES z PATHS /usr/lib/i386-linux-gnu NO_DEFAULT_PATH REQUIRED)
add_library(zlib_i386 INTERFACE)
target_include_directories(zlib_i386 SYSTEM INTERFACE ${ZLIB_I386_INCLUDE_DIR})
target_link_libraries(zlib_i386 INTERFACE ${ZLIB_I386_LIBRARY})
