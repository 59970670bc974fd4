# Cross-build for 64-bit Windows with Debian's mingw-w64 (POSIX threads variant, for std::thread).
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PX80_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PX80_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PX80_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${PX80_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PX80_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained program: the GCC runtime, libstdc++ and winpthreads linked in, so that only
# the system's own DLLs are needed.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# nlohmann-json is header-only: the build machine's headers serve, offered on their own.
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw-w64 CACHE PATH "" FORCE)

# GCC 12 reports std::string's own inlined copies as overlapping at -O3 (a false -Wrestrict).
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict")
