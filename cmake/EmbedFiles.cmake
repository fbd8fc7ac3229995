# Files compiled into a library as byte arrays, found by file name:
#   pendrel_embed_files(TARGET FUNCTION HEADER FILES ...)
# generates FUNCTION(std::string_view name) -> std::span<const uint8_t> (empty when unknown),
# declared in HEADER, and rebuilds it when a file changes. Run as a script (cmake -P) it writes
# the source: -DOUT=... -DFUNCTION=... -DHEADER=... -DFILES=a;b
if(CMAKE_SCRIPT_MODE_FILE)
  set(text "// Generated from ${FILES}; do not edit.\n#include \"${HEADER}\"\n\nnamespace {\n")
  set(table "")
  set(n 0)
  foreach(file ${FILES})
    file(READ ${file} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    get_filename_component(name ${file} NAME)
    string(APPEND text "const uint8_t kFile${n}[] = {${bytes}};\n")
    string(APPEND table "        {\"${name}\", std::span<const uint8_t>(kFile${n})},\n")
    math(EXPR n "${n} + 1")
  endforeach()
  string(APPEND text "} // namespace\n\nstd::span<const uint8_t> ${FUNCTION}(std::string_view name) {\n"
         "    static const struct {\n        std::string_view name;\n        std::span<const uint8_t> bytes;\n"
         "    } files[] = {\n${table}    };\n    for (const auto& f : files)\n        if (f.name == name)\n"
         "            return f.bytes;\n    return {};\n}\n")
  file(WRITE ${OUT}.new "${text}")
  file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
  file(REMOVE ${OUT}.new)
  return()
endif()

function(pendrel_embed_files target function header)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${function}.cpp)
  string(REPLACE ";" "\\;" files "${ARGN}")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DFUNCTION=${function} -DHEADER=${header} -DFILES=${files}
            -P ${PENDREL_ROOT}/cmake/EmbedFiles.cmake
    DEPENDS ${ARGN} ${PENDREL_ROOT}/cmake/EmbedFiles.cmake
    COMMENT "Embedding ${function}" VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
