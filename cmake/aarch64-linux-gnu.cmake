# Cross build for 64-bit ARM Linux with Debian's cross compiler (g++-aarch64-linux-gnu) and the
# arm64 builds of the libraries (dpkg --add-architecture arm64). The programs run on the build
# machine under qemu-aarch64 (qemu-user), which ctest uses as the emulator.
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DSONGSYNTH_HOST_SONGC=build/songc/songc
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# The target's headers and libraries live beside the native ones, under the multiarch folders.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
# The arm64 C library (libc6:arm64, which the arm64 packages bring) provides the dynamic loader
# at /lib/ld-linux-aarch64.so.1, so qemu needs no -L: the cross compiler's own copy of the library
# under /usr/aarch64-linux-gnu is of another build, and threads hang when the two are mixed.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
