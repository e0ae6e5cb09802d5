# Cross build for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu) and the arm64 multiarch packages
# (libpugixml-dev:arm64, libgtest-dev:arm64, optionally libbenchmark-dev:arm64).
# The test binaries run under qemu-aarch64 (qemu-user), so ctest and the
# GoogleTest discovery work on an x86-64 host:
#
#     cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Packages come from the multiarch directories (/usr/lib/aarch64-linux-gnu);
# only the host's programs are used as programs.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The arm64 multiarch libc6 and libstdc++6 (pulled in by libpugixml1v5:arm64)
# put the AArch64 loader at /lib/ld-linux-aarch64.so.1 and the libraries in
# /usr/lib/aarch64-linux-gnu, so qemu runs the tests without a -L prefix, with
# loader, libc, libstdc++ and pugixml all from the same multiarch packages.
find_program(HALVO_QEMU_AARCH64 qemu-aarch64)
if(HALVO_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HALVO_QEMU_AARCH64})
else()
  message(WARNING "qemu-aarch64 not found (Debian qemu-user): the AArch64 tests cannot run")
endif()
