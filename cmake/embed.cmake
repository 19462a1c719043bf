# Embeds data files into a library: each file becomes a byte range reached through
#   std::string_view tarnivel_embedded_<symbol>();
# declared by the caller. The bytes are included by the assembler (.incbin), so the
# build does no work per byte however large a file is.
function(tarnivel_embed target)
  set(asm "")
  set(cpp "#include <cstddef>\n#include <string_view>\n")
  foreach(pair ${ARGN})
    string(REPLACE "=" ";" parts ${pair})
    list(GET parts 0 sym)
    list(GET parts 1 file)
    set(asm "${asm}.section .rodata\n.global tarnivel_data_${sym}_begin\n.global tarnivel_data_${sym}_end\n.balign 16\ntarnivel_data_${sym}_begin:\n.incbin \"${file}\"\ntarnivel_data_${sym}_end:\n.byte 0\n")
    set(cpp "${cpp}extern \"C\" const char tarnivel_data_${sym}_begin[];\nextern \"C\" const char tarnivel_data_${sym}_end[];\nstd::string_view tarnivel_embedded_${sym}() { return {tarnivel_data_${sym}_begin, static_cast<std::size_t>(tarnivel_data_${sym}_end - tarnivel_data_${sym}_begin)}; }\n")
    set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${target}.S APPEND PROPERTY OBJECT_DEPENDS ${file})
  endforeach()
  set(asm "${asm}.section .note.GNU-stack,\"\",@progbits\n")
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}.S CONTENT "${asm}")
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp CONTENT "${cpp}")
  add_library(${target} STATIC ${CMAKE_CURRENT_BINARY_DIR}/${target}.S ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
endfunction()
