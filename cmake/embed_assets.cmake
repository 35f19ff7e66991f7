# qb_embed_assets(<target> <folder>)
#
# Builds a static library holding every file of <folder> as a byte string, with a table
# that maps "/" + file name to the bytes and a content type. The bytes are pulled in with
# the assembler's .incbin, which costs next to nothing at compile time, unlike a byte-array
# initialiser.
function(qb_embed_assets target folder)
  file(GLOB files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${folder}/*")
  list(SORT files)
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/${target}.S")
  set(cpp "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  # ELF and PE name their read-only data sections differently, and only ELF has the note that
  # keeps the stack non-executable; the .S file goes through the preprocessor, which knows which.
  set(asm_text "#ifdef __ELF__\n\t.section .rodata\n#else\n\t.section .rdata,\"dr\"\n#endif\n")
  set(decls "")
  set(rows "")
  set(index 0)
  foreach(file IN LISTS files)
    get_filename_component(name "${file}" NAME)
    get_filename_component(ext "${file}" LAST_EXT)
    string(TOLOWER "${ext}" ext)
    set(type "application/octet-stream")
    if(ext STREQUAL ".html")
      set(type "text/html; charset=utf-8")
    elseif(ext STREQUAL ".js")
      set(type "text/javascript; charset=utf-8")
    elseif(ext STREQUAL ".css")
      set(type "text/css; charset=utf-8")
    elseif(ext STREQUAL ".png")
      set(type "image/png")
    elseif(ext STREQUAL ".woff2")
      set(type "font/woff2")
    elseif(ext STREQUAL ".txt")
      set(type "text/plain; charset=utf-8")
    elseif(ext STREQUAL ".svg")
      set(type "image/svg+xml")
    endif()
    string(APPEND asm_text
      "\t.global qb_asset_${index}_begin\n\t.global qb_asset_${index}_end\n"
      "\t.balign 16\nqb_asset_${index}_begin:\n\t.incbin \"${file}\"\nqb_asset_${index}_end:\n"
      "\t.byte 0\n")
    string(APPEND decls
      "extern const char qb_asset_${index}_begin[];\nextern const char qb_asset_${index}_end[];\n")
    string(APPEND rows
      "    {\"/${name}\", \"${type}\", {qb_asset_${index}_begin, static_cast<std::size_t>(qb_asset_${index}_end - qb_asset_${index}_begin)}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND asm_text "#ifdef __ELF__\n\t.section .note.GNU-stack,\"\",@progbits\n#endif\n")
  file(CONFIGURE OUTPUT "${asm}" CONTENT "${asm_text}")
  file(CONFIGURE OUTPUT "${cpp}" CONTENT
"// Written by cmake/embed_assets.cmake from the files of web/ at configure time.
#include \"shell/assets.h\"

extern \"C\" {
${decls}}

namespace qb::shell {

std::span<const Asset> page_assets()
{
    static const Asset table[] = {
${rows}    };
    return table;
}

} // namespace qb::shell
")
  add_library(${target} STATIC "${asm}" "${cpp}")
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${files}")
endfunction()
