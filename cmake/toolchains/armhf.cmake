# Cross build for arm-linux-gnueabihf with Debian's cross compiler and multiarch
# libraries; tests run under qemu-arm. Host tools (protoc, the Halide
# generators) come from a host build: see scripts/cross_build.sh.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# qemu runs the tests on the target's multiarch C library (libc6:<arch>), not
# on the cross sysroot's /usr/arm-linux-gnueabihf: with that one, a test's
# second thread never starts (64-bit) or crashes (32-bit), and so does a
# forked death-test child.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /)
# Libraries and headers of the target from the multiarch folders, programs
# from the host.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# The host pkg-config reads the target's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
set(CALYRA_NM arm-linux-gnueabihf-nm CACHE STRING "nm that reads the target's libraries")
# Generated pipelines are compiled for the target by the host generators.
set(Halide_HOST_TARGET x86-64-linux CACHE STRING "Halide target of the host")
set(Halide_CMAKE_TARGET arm-32-linux CACHE STRING "Halide target of the CMake target")
set(Halide_TARGET arm-32-linux CACHE STRING "Halide target of the generated pipelines")
# Debian's Halide is 64-bit only; nothing built for this target uses it.
set(CALYRA_WITH_HALIDE OFF CACHE BOOL "Find Halide (pipelines and generators)")
# 64-bit file offsets, inode numbers and directory positions: without them
# readdir() ends a listing early (EOVERFLOW) on file systems whose directory
# hashes or inode numbers do not fit 32 bits.
# -Wno-psabi: GCC's notes that the ABI of some argument passing changed in
# GCC 7.1 concern code built by older compilers, which nothing here links.
# Advanced SIMD (NEON), which Android's 32-bit ARM ABI requires of every
# device and Debian's armhf default leaves out: ARMv7-A with VFPv3-D32 and
# NEON, the ABI's floor (VFPv4 is not on every such device), hard-float as
# the target's libraries are. GCC vectorises no float loop with it (NEON's
# float arithmetic is not IEEE), so float results stay those of VFP.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -Wno-psabi -march=armv7-a -mfpu=neon -mfloat-abi=hard")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -Wno-psabi -march=armv7-a -mfpu=neon -mfloat-abi=hard")
