# Cross-compiles for macOS 11.0 with zig's clang, libc++ and libSystem stubs (scripts/macos/build-macos).
#   -DCMAKE_TOOLCHAIN_FILE=cmake/macos-zig-toolchain.cmake -DVEXLOR_MACOS_ARCH=arm64|x86_64
# The Security and CoreFoundation link stubs are the project's own (macos-sdk/frameworks).
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 20.0) # macOS 11
set(VEXLOR_MACOS_MIN_VERSION 11.0)
if(NOT VEXLOR_MACOS_ARCH)
  set(VEXLOR_MACOS_ARCH "$ENV{VEXLOR_MACOS_ARCH}")
endif()
if(VEXLOR_MACOS_ARCH STREQUAL "arm64")
  set(CMAKE_SYSTEM_PROCESSOR arm64)
  set(vexlor_zig_target aarch64-macos.${VEXLOR_MACOS_MIN_VERSION})
elseif(VEXLOR_MACOS_ARCH STREQUAL "x86_64")
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
  set(vexlor_zig_target x86_64-macos.${VEXLOR_MACOS_MIN_VERSION})
else()
  message(FATAL_ERROR "VEXLOR_MACOS_ARCH must be arm64 or x86_64, not '${VEXLOR_MACOS_ARCH}'")
endif()
# try_compile projects read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEXLOR_MACOS_ARCH)
set(ENV{VEXLOR_MACOS_ARCH} ${VEXLOR_MACOS_ARCH})
set(ENV{MACOSX_DEPLOYMENT_TARGET} ${VEXLOR_MACOS_MIN_VERSION})

set(vexlor_zig_tools ${CMAKE_CURRENT_LIST_DIR}/macos-zig)
set(CMAKE_C_COMPILER ${vexlor_zig_tools}/cc)
set(CMAKE_CXX_COMPILER ${vexlor_zig_tools}/c++)
set(CMAKE_AR ${vexlor_zig_tools}/ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${vexlor_zig_tools}/ranlib CACHE FILEPATH "")
# As the compilers' target, not in their flags: a CMAKE_C_FLAGS given on the command line would
# replace the flags' initial value, and the sources would be compiled for this host.
set(CMAKE_C_COMPILER_TARGET ${vexlor_zig_target})
set(CMAKE_CXX_COMPILER_TARGET ${vexlor_zig_target})
set(CMAKE_ASM_COMPILER_TARGET ${vexlor_zig_target})
set(CMAKE_EXE_LINKER_FLAGS_INIT "-F${CMAKE_CURRENT_LIST_DIR}/../macos-sdk/frameworks")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-F${CMAKE_CURRENT_LIST_DIR}/../macos-sdk/frameworks")
# No Xcode here: nothing to ask xcrun for.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "")
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "")

# Libraries, headers and packages come only from the folders named in CMAKE_PREFIX_PATH (the
# macOS builds of the dependencies), never from this Linux host.
set(CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
