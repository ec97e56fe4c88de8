# Cross build for aarch64-linux-gnu with Debian's cross compiler and multiarch
# libraries; tests run under qemu-aarch64. Host tools (protoc, the Halide
# generators) come from a host build: see scripts/cross_build.sh.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# qemu runs the tests on the target's multiarch C library (libc6:<arch>), not
# on the cross sysroot's /usr/aarch64-linux-gnu: with that one, a test's second
# thread never starts (64-bit) or crashes (32-bit), and so does a forked
# death-test child.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
# Libraries and headers of the target from the multiarch folders, programs
# from the host.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# The host pkg-config reads the target's .pc files, first those of the
# packages that scripts/cross_build.sh unpacks into the build directory (it
# names their folder in CALYRA_CROSS_PKG_CONFIG_DIR).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
if(DEFINED ENV{CALYRA_CROSS_PKG_CONFIG_DIR})
  set(ENV{PKG_CONFIG_LIBDIR} $ENV{CALYRA_CROSS_PKG_CONFIG_DIR}:$ENV{PKG_CONFIG_LIBDIR})
endif()
set(CALYRA_NM aarch64-linux-gnu-nm CACHE STRING "nm that reads the target's libraries")
# Generated pipelines are compiled for the target by the host generators.
set(Halide_HOST_TARGET x86-64-linux CACHE STRING "Halide target of the host")
set(Halide_CMAKE_TARGET arm-64-linux CACHE STRING "Halide target of the CMake target")
set(Halide_TARGET arm-64-linux CACHE STRING "Halide target of the generated pipelines")
