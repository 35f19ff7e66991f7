# The Windows build's outside libraries: static curl (Schannel), libcrypto and libidn2 from
# scripts/windows-deps.sh, found through their pkg-config files. A static library needs what
# its own dependencies need as well (curl wants ws2_32, crypt32, bcrypt and secur32; libcrypto
# wants ws2_32, gdi32 and crypt32), which only the "static" half of a .pc file lists, and curl
# needs CURL_STATICLIB, which its .pc file adds for a static-only build.
#
# The targets are named as the Linux packages name theirs, so the rest of the build links the
# same names on both systems.

function(qb_static_package target module)
  string(MAKE_C_IDENTIFIER "QB_PC_${module}" prefix)
  pkg_check_modules(${prefix} REQUIRED QUIET ${module})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${${prefix}_STATIC_INCLUDE_DIRS}"
    INTERFACE_COMPILE_OPTIONS "${${prefix}_STATIC_CFLAGS_OTHER}"
    INTERFACE_LINK_LIBRARIES "${${prefix}_STATIC_LDFLAGS}")
  message(STATUS "Windows ${module} ${${prefix}_VERSION}: ${${prefix}_STATIC_LDFLAGS}")
endfunction()

qb_static_package(CURL::libcurl libcurl)
qb_static_package(OpenSSL::Crypto libcrypto)
qb_static_package(PkgConfig::IDN2 libidn2)
