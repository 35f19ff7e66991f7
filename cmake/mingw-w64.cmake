# Cross-build for 64-bit Windows with Debian's mingw-w64 (the POSIX thread model, which
# std::thread and std::mutex need), and run what was built with Wine.
#
# The libraries come from scripts/windows-deps.sh. Name their prefix with
# -DQB_WINDOWS_DEPS_PREFIX=<folder>; without it, the prefix the script last printed is read from
# ${QB_WINDOWS_DEPS:-$HOME/.cache/quellbrand/windows-deps}/prefix on every configure, so a
# rebuilt set of libraries is picked up without touching the cache.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QB_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QB_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QB_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QB_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${QB_MINGW_TRIPLE}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${QB_MINGW_TRIPLE}-ranlib CACHE FILEPATH "Archive indexer")

# The toolchain file is read again for every try_compile; these carry the choice into them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QB_WINDOWS_DEPS_PREFIX)

if(NOT QB_WINDOWS_DEPS_PREFIX)
  if(DEFINED ENV{QB_WINDOWS_DEPS})
    set(qb_deps_root "$ENV{QB_WINDOWS_DEPS}")
  else()
    set(qb_deps_root "$ENV{HOME}/.cache/quellbrand/windows-deps")
  endif()
  if(EXISTS "${qb_deps_root}/prefix")
    file(STRINGS "${qb_deps_root}/prefix" QB_WINDOWS_DEPS_PREFIX LIMIT_COUNT 1)
  endif()
endif()
if(NOT QB_WINDOWS_DEPS_PREFIX OR NOT EXISTS "${QB_WINDOWS_DEPS_PREFIX}/lib/pkgconfig")
  message(FATAL_ERROR "The Windows libraries were not found (QB_WINDOWS_DEPS_PREFIX is "
    "\"${QB_WINDOWS_DEPS_PREFIX}\"). Build them with scripts/windows-deps.sh, or pass "
    "-DQB_WINDOWS_DEPS_PREFIX=<the folder it printed>.")
endif()

# Headers and libraries come from the mingw-w64 sysroot and the libraries' prefix only; the
# build machine's own /usr is never searched for them. Programs (perl, python) still come from
# the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QB_MINGW_TRIPLE} ${QB_WINDOWS_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the prefix's .pc files and nothing else, or the Linux libidn2 and GIO would
# be taken for Windows libraries on the first configure.
set(ENV{PKG_CONFIG_LIBDIR} "${QB_WINDOWS_DEPS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Every runtime the compiler brings (libgcc, libstdc++, winpthreads) is linked in, so the
# executable needs no DLL beside it but the system's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs built for Windows run under Wine: ctest, gtest_discover_tests and custom commands
# all go through it, by way of a script that starts a program again when Wine ended it before
# it wrote anything.
find_program(QB_WINE wine REQUIRED NO_CMAKE_FIND_ROOT_PATH)
get_filename_component(QB_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR bash ${QB_WINE_RUN} ${QB_WINE})
