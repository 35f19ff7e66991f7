# cmake -DOUTPUT=<file> -DINPUTS=<file;file;...> -P concatenate_pem.cmake
#
# Writes the PEM files INPUTS, in the order given, one after the other into OUTPUT (used by
# embed_ca.cmake at build time). A file without a certificate stops the build, since it would
# otherwise drop out of the trusted set unnoticed; a file whose last line has no line break gets
# one, so that its end marker and the next file's begin marker stay apart.
if(NOT DEFINED OUTPUT OR NOT DEFINED INPUTS)
  message(FATAL_ERROR "usage: cmake -DOUTPUT=<file> -DINPUTS=<files> -P concatenate_pem.cmake")
endif()

set(bundle "")
foreach(input IN LISTS INPUTS)
  file(READ "${input}" text)
  string(FIND "${text}" "-----BEGIN CERTIFICATE-----" begin)
  if(begin EQUAL -1)
    message(FATAL_ERROR "${input} holds no PEM certificate")
  endif()
  if(NOT text MATCHES "\n$")
    string(APPEND text "\n")
  endif()
  string(APPEND bundle "${text}")
endforeach()

# A build stopped half-way must not leave a shortened bundle that looks up to date.
file(WRITE "${OUTPUT}.tmp" "${bundle}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
