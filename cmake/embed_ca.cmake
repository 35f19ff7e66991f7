# qb_embed_ca(<target> <bundle>)
#
# Compiles the PEM file <bundle> (a set of public root certificates, Debian's
# /etc/ssl/certs/ca-certificates.crt on Linux) into a small static library that <target> links
# privately, and which platform/ca_roots.h reads. The HTTPS client hands these bytes to libcurl,
# so that the roots the launcher trusts are the ones it was built with, not whatever store the
# machine it runs on happens to have. The bytes are pulled in with the assembler's .incbin, as
# the page assets are; the bundle is a build dependency, so a changed bundle is picked up.
function(qb_embed_ca target bundle)
  if(NOT EXISTS "${bundle}")
    message(FATAL_ERROR "The root certificate bundle ${bundle} does not exist "
      "(on Debian it comes with the ca-certificates package).")
  endif()
  set(library qb_ca_roots)
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/${library}.S")
  set(cpp "${CMAKE_CURRENT_BINARY_DIR}/${library}.cpp")
  file(CONFIGURE OUTPUT "${asm}" CONTENT
"\t.section .rodata
\t.global qb_ca_roots_begin
\t.global qb_ca_roots_end
\t.balign 16
qb_ca_roots_begin:
\t.incbin \"${bundle}\"
qb_ca_roots_end:
\t.byte 0
\t.section .note.GNU-stack,\"\",@progbits
")
  file(CONFIGURE OUTPUT "${cpp}" CONTENT
"// Generated from ${bundle}; do not edit.
#include \"platform/ca_roots.h\"

extern \"C\" {
extern const char qb_ca_roots_begin[];
extern const char qb_ca_roots_end[];
}

namespace qb::platform {

std::string_view builtin_ca_roots()
{
    return {qb_ca_roots_begin, static_cast<std::size_t>(qb_ca_roots_end - qb_ca_roots_begin)};
}

} // namespace qb::platform
")
  add_library(${library} STATIC "${asm}" "${cpp}")
  target_include_directories(${library} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${bundle}")
  target_link_libraries(${target} PRIVATE ${library})
endfunction()
