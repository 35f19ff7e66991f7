# qb_embed_ca(<target> <folder>)
#
# Compiles the public root certificates in <folder> (on Debian /usr/share/ca-certificates/mozilla,
# the Mozilla roots that the ca-certificates package installs, one PEM certificate per *.crt
# file) into a small static library that <target> links privately, and which
# net/ca_roots.h reads. The HTTPS client hands these bytes to libcurl, so that the roots the
# launcher trusts are the ones it was built with, not whatever store the machine it runs on
# happens to have.
#
# Only the *.crt files of <folder> go in, sorted by file name and concatenated into
# qb_ca_roots.pem in the build folder. The build machine's own bundle
# (/etc/ssl/certs/ca-certificates.crt) is never read: it also carries every CA that machine's
# administrator added locally, and a launcher built there would trust that CA on every player's
# computer.
#
# The bytes are pulled in with the assembler's .incbin, as the page assets are. The file list is
# a CONFIGURE_DEPENDS glob, so an added or removed file re-runs the configuration, and every file
# is a dependency of the generated bundle, so a changed file is picked up by the next build.
function(qb_embed_ca target folder)
  if(NOT IS_DIRECTORY "${folder}")
    message(FATAL_ERROR "The root certificate folder ${folder} does not exist "
      "(on Debian it comes with the ca-certificates package).")
  endif()
  file(GLOB roots LIST_DIRECTORIES false CONFIGURE_DEPENDS "${folder}/*.crt")
  if(NOT roots)
    message(FATAL_ERROR "The root certificate folder ${folder} holds no *.crt file "
      "(on Debian they come with the ca-certificates package).")
  endif()
  # The glob's order is not something to rely on; the bundle's order is the file names'.
  list(SORT roots)

  set(library qb_ca_roots)
  set(bundle "${CMAKE_CURRENT_BINARY_DIR}/${library}.pem")
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/${library}.S")
  set(cpp "${CMAKE_CURRENT_BINARY_DIR}/${library}.cpp")
  set(concatenate "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/concatenate_pem.cmake")
  add_custom_command(OUTPUT "${bundle}"
    COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${bundle}" "-DINPUTS=${roots}" -P "${concatenate}"
    DEPENDS ${roots} "${concatenate}"
    COMMENT "Concatenating the root certificates of ${folder}"
    VERBATIM)
  file(CONFIGURE OUTPUT "${asm}" CONTENT
"#ifdef __ELF__
\t.section .rodata
#else
\t.section .rdata,\"dr\"
#endif
\t.global qb_ca_roots_begin
\t.global qb_ca_roots_end
\t.balign 16
qb_ca_roots_begin:
\t.incbin \"${bundle}\"
qb_ca_roots_end:
\t.byte 0
#ifdef __ELF__
\t.section .note.GNU-stack,\"\",@progbits
#endif
")
  file(CONFIGURE OUTPUT "${cpp}" CONTENT
"// Written by cmake/embed_ca.cmake from the *.crt files of ${folder} at configure time.
#include \"net/ca_roots.h\"

extern \"C\" {
extern const char qb_ca_roots_begin[];
extern const char qb_ca_roots_end[];
}

namespace qb::net {

std::string_view builtin_ca_roots()
{
    return {qb_ca_roots_begin, static_cast<std::size_t>(qb_ca_roots_end - qb_ca_roots_begin)};
}

} // namespace qb::net
")
  # The bundle is listed as a source so that the target builds it; OBJECT_DEPENDS makes the
  # assembler run again whenever it changes, which .incbin alone would not tell the build.
  add_library(${library} STATIC "${asm}" "${cpp}" "${bundle}")
  target_include_directories(${library} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${bundle}")
  target_link_libraries(${target} PRIVATE ${library})
endfunction()
