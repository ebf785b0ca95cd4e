# Trees of files compiled into the programs: for each, an assembler file that
# .incbin's every file of a directory and a C++ table (path, bytes, size)
# named kelvara_<name>_files(), as a static library kelvara_<name>.
#
#   kelvara_embed(NAME DIR FALLBACK)           reads DIR when CMake configures:
#                                              trees of the source tree (the migrations)
#   kelvara_embed_at_build(NAME DIR FALLBACK)  reads DIR at every build: the built web
#                                              application, which may be built after
#                                              CMake configured, beside the C++ build
#
# FALLBACK (or "") is embedded instead while DIR does not exist. The generated
# files change only when the tree does (names or contents), so only the
# programs that link kelvara_<name> are linked again after a web build.
# Run as a script (cmake -P) it writes one tree: -DNAME= -DDIR= -DFALLBACK= -DOUT=.

function(kelvara_embed_write name dir fallback out with_hashes)
  if(NOT EXISTS "${dir}" AND NOT "${fallback}" STREQUAL "")
    message(WARNING "${dir} not found; embedding ${fallback} instead")
    set(dir "${fallback}")
  endif()
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${dir}" "${dir}/*")
  list(SORT files)
  set(a "    .section .rodata\n")
  set(c "#include \"config/embedded.h\"\n")
  set(table "")
  set(deps "")
  set(i 0)
  foreach(f IN LISTS files)
    list(APPEND deps "${dir}/${f}")
    set(sym "kelvara_${name}_${i}")
    string(REPLACE "\\" "\\\\" esc "${dir}/${f}")
    string(REPLACE "\"" "\\\"" esc "${esc}")
    if(with_hashes)
      # The contents' digest, so that a changed file changes this file.
      file(MD5 "${dir}/${f}" digest)
      string(APPEND a "    /* ${digest} */\n")
    endif()
    string(APPEND a "    .global ${sym}\n    .global ${sym}_end\n    .balign 16\n${sym}:\n    .incbin \"${esc}\"\n${sym}_end:\n    .byte 0\n")
    string(APPEND c "extern \"C\" const unsigned char ${sym}[];\nextern \"C\" const unsigned char ${sym}_end[];\n")
    string(REPLACE "\"" "\\\"" cf "${f}")
    string(APPEND table "    {\"${cf}\", ${sym}, static_cast<std::size_t>(${sym}_end - ${sym})},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  string(APPEND a "    .section .note.GNU-stack,\"\",@progbits\n")
  string(APPEND c "static const config::EmbeddedFile table_[] = {\n${table}    {nullptr, nullptr, 0}};\n")
  string(APPEND c "const config::EmbeddedFile* kelvara_${name}_files() { return table_; }\n")
  # file(CONFIGURE) leaves a file whose content is unchanged untouched.
  file(CONFIGURE OUTPUT "${out}/embed_${name}.S" CONTENT "${a}")
  file(CONFIGURE OUTPUT "${out}/embed_${name}.cpp" CONTENT "${c}")
  set(KELVARA_EMBED_DEPS "${deps}" PARENT_SCOPE)
  set(KELVARA_EMBED_DIR "${dir}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  kelvara_embed_write("${NAME}" "${DIR}" "${FALLBACK}" "${OUT}" TRUE)
  return()
endif()

set(KELVARA_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(kelvara_embed_library name asm cpp)
  add_library(kelvara_${name} STATIC "${asm}" "${cpp}")
  target_include_directories(kelvara_${name} PRIVATE "${CMAKE_SOURCE_DIR}/src")
  # Linked into the shared core of the test build too.
  set_target_properties(kelvara_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

function(kelvara_embed name dir fallback)
  kelvara_embed_write("${name}" "${dir}" "${fallback}" "${CMAKE_BINARY_DIR}" FALSE)
  # CMake configures again when a file comes or goes; an object is built
  # again when an embedded file changes.
  file(GLOB_RECURSE watched CONFIGURE_DEPENDS LIST_DIRECTORIES false "${KELVARA_EMBED_DIR}/*")
  set(asm "${CMAKE_BINARY_DIR}/embed_${name}.S")
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${KELVARA_EMBED_DEPS}")
  kelvara_embed_library("${name}" "${asm}" "${CMAKE_BINARY_DIR}/embed_${name}.cpp")
endfunction()

function(kelvara_embed_at_build name dir fallback)
  set(asm "${CMAKE_BINARY_DIR}/embed_${name}.S")
  set(cpp "${CMAKE_BINARY_DIR}/embed_${name}.cpp")
  add_custom_target(kelvara_${name}_tree
    COMMAND "${CMAKE_COMMAND}" "-DNAME=${name}" "-DDIR=${dir}" "-DFALLBACK=${fallback}"
            "-DOUT=${CMAKE_BINARY_DIR}" -P "${KELVARA_EMBED_SCRIPT}"
    BYPRODUCTS "${asm}" "${cpp}"
    COMMENT "Reading the tree ${dir}"
    VERBATIM)
  kelvara_embed_library("${name}" "${asm}" "${cpp}")
  add_dependencies(kelvara_${name} kelvara_${name}_tree)
endfunction()
