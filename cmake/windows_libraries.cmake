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

# For the tests only, from <prefix>/tests: OpenSSL's libssl, for the TLS servers the HTTP
# client's tests run, and cpp-httplib's whole header (Debian's libcpp-httplib-dev ships one that
# only declares the library, whose code is in a Linux shared library). The folder of the header
# holds nothing else, so the host's /usr/include never reaches the cross build; an imported
# target's include folder is passed with -isystem. The launcher links neither.
if(QB_BUILD_TESTS)
  set(qb_test_prefix "${QB_WINDOWS_DEPS_PREFIX}/tests")
  if(NOT EXISTS "${qb_test_prefix}/lib/libssl.a" OR NOT EXISTS "${qb_test_prefix}/include/httplib.h")
    message(FATAL_ERROR "${QB_WINDOWS_DEPS_PREFIX} has no tests/ folder with libssl and "
      "cpp-httplib, which the Windows tests need; it was made by an older "
      "scripts/windows-deps.sh. Run the script again and pass the prefix it prints.")
  endif()
  add_library(OpenSSL::SSL STATIC IMPORTED GLOBAL)
  set_target_properties(OpenSSL::SSL PROPERTIES
    IMPORTED_LOCATION "${qb_test_prefix}/lib/libssl.a"
    INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
  # httplib speaks winsock, and reads the system's roots through crypt32 for its own client.
  add_library(qb_test_httplib INTERFACE IMPORTED GLOBAL)
  set_target_properties(qb_test_httplib PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${qb_test_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS CPPHTTPLIB_OPENSSL_SUPPORT
    INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;ws2_32;crypt32")
endif()
