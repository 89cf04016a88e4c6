# Firmware images for real 32-bit UEFI firmware, built from the same sources
# as the host firmware's programs: compiled freestanding (no exceptions, no
# run-time type information, no C or C++ runtime but platform/uefi/efi's),
# linked with gnu-efi's start code and linker script (cmake/efi-link.sh), and
# written to build/efi/. The host build's flags (-m32 with SSE maths, the
# sanitizers) are not theirs: the commands carry their own.
set(EFI_GNUEFI_CRT0 /usr/lib32/crt0-efi-ia32.o)
set(EFI_GNUEFI_LDS /usr/lib32/elf_ia32_efi.lds)
set(EFI_GNUEFI_LIB /usr/lib32/libgnuefi.a)
foreach(f ${EFI_GNUEFI_CRT0} ${EFI_GNUEFI_LDS} ${EFI_GNUEFI_LIB})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "${f} not found: scripts/setup installs gnu-efi")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -m32 -print-libgcc-file-name
                OUTPUT_VARIABLE EFI_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)
set(EFI_OUTPUT_DIR ${CMAKE_BINARY_DIR}/efi)
file(MAKE_DIRECTORY ${EFI_OUTPUT_DIR})

set(EFI_COMMON_FLAGS -m32 -O2 -ffreestanding -fno-stack-protector -fpic
    -fno-asynchronous-unwind-tables -mno-red-zone -mno-mmx -mno-sse -fno-strict-aliasing
    -fno-tree-loop-distribute-patterns)
set(EFI_CXX_FLAGS ${EFI_COMMON_FLAGS} -std=c++20 -fno-exceptions -fno-rtti
    -fno-threadsafe-statics -D_GLIBCXX_ASSERTIONS
    -Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers
    -Wno-deprecated-copy)
set(EFI_C_FLAGS ${EFI_COMMON_FLAGS} -std=c11 -w)

# The firmware library every image links: our EDK II-style library, the
# print formatter, the runtime and the real firmware's backend.
set(EFI_LIBRARY_SOURCES
    ${PROJECT_SOURCE_DIR}/platform/uefi/src/lib.cpp
    ${PROJECT_SOURCE_DIR}/platform/uefi/src/format.cpp
    ${PROJECT_SOURCE_DIR}/platform/uefi/efi/runtime.cpp
    ${PROJECT_SOURCE_DIR}/platform/uefi/efi/output.cpp)
set(EFI_INCLUDES ${PROJECT_SOURCE_DIR}/platform/uefi/include
    ${PROJECT_SOURCE_DIR}/platform/include)

# efi_objects(<out-var> <tag> INCLUDES ... SOURCES ...): one object per source.
function(efi_objects out tag)
  cmake_parse_arguments(E "" "" "INCLUDES;SOURCES" ${ARGN})
  set(objs)
  set(incs)
  foreach(i ${EFI_INCLUDES} ${E_INCLUDES})
    list(APPEND incs -I${i})
  endforeach()
  foreach(src ${E_SOURCES})
    get_filename_component(base ${src} NAME)
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/efi-${tag}/${base}.o)
    if(src MATCHES "\\.c$")
      set(compiler ${CMAKE_C_COMPILER})
      set(flags ${EFI_C_FLAGS})
    else()
      set(compiler ${CMAKE_CXX_COMPILER})
      set(flags ${EFI_CXX_FLAGS})
    endif()
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/efi-${tag}
      COMMAND ${compiler} ${flags} ${incs} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "Compiling ${base} for the firmware image ${tag}"
      VERBATIM)
    list(APPEND objs ${obj})
  endforeach()
  set(${out} ${objs} PARENT_SCOPE)
endfunction()

# formatter_efi_image(<file name> KIND app|driver [INCLUDES ...] SOURCES ...):
# build/efi/<file name>, built by `make build` (target efi-<file name>).
function(formatter_efi_image name)
  cmake_parse_arguments(E "" "KIND" "INCLUDES;SOURCES" ${ARGN})
  string(REGEX REPLACE "\\.efi$" "" tag ${name})
  efi_objects(objs ${tag} INCLUDES ${E_INCLUDES} SOURCES ${EFI_LIBRARY_SOURCES} ${E_SOURCES})
  set(image ${EFI_OUTPUT_DIR}/${name})
  add_custom_command(OUTPUT ${image}
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/efi-link.sh ${image} ${E_KIND} ${EFI_GNUEFI_CRT0}
            ${EFI_GNUEFI_LDS} ${EFI_GNUEFI_LIB} ${EFI_LIBGCC} ${objs}
    DEPENDS ${objs} ${PROJECT_SOURCE_DIR}/cmake/efi-link.sh
    COMMENT "Linking the firmware image ${name}"
    VERBATIM)
  add_custom_target(efi-${tag} ALL DEPENDS ${image})
endfunction()
