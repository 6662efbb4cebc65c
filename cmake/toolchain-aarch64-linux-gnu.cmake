# Cross build for 64-bit Arm Linux with Debian's cross compilers and the arm64 libraries of
# multiarch (installed beside the native ones, scripts/deps.d/arm64.list). Programs built here
# run under qemu-user: ctest and the build steps that run a built program go through
# CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# The arm64 loader and libraries sit in the machine's own /lib and /usr/lib/aarch64-linux-gnu.
find_program(KIT_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KIT_QEMU_AARCH64} -L /)
# Only the arm64 .pc files: the native ones would link the wrong architecture's libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# Qt's code generators (moc, uic, rcc, lrelease) are the native ones.
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
