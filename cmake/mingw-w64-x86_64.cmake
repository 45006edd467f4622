# Cross-builds for 64-bit Windows with Debian's mingw-w64. The -posix
# compilers give std::thread and std::mutex.
#
#   -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DTW_WINDOWS_DEPS=<prefix>
#
# TW_WINDOWS_DEPS is the folder of the static OpenSSL, POCO and FLTK that
# scripts/build-windows builds; libraries are searched there and in the
# compiler's own folder only, never among the build machine's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TW_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TW_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TW_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TW_MINGW}-windres)

# try_compile projects see the toolchain file again, but not the cache.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TW_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${TW_MINGW})
if(TW_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TW_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static libraries only: a user copies the tool onto a drive as one file,
# so nothing but Windows' own DLLs may be needed beside it.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
