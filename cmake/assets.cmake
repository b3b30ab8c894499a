# Embeds a folder tree (the front end's build output) in the executable: each file is compressed with
# brotli at build time and linked in with .incbin, so the executable serves the front end on its own.
#
# zelto_embed_assets(NAME DIRS dir... [DEPENDS file-or-target...])
#   makes the static library NAME with `zelto::window::AssetTable zelto::assets::NAME()` declared in
#   <assets/NAME.h>. The trees are read when the library is built, so folders written by another build
#   step (named in DEPENDS) are taken as they are then. A path found in two trees is an error.
find_program(ZELTO_BROTLI brotli REQUIRED)
set(ZELTO_ASSETS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_assets.cmake)

function(zelto_embed_assets name)
  cmake_parse_arguments(A "" "" "DIRS;DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(files "")
  foreach(d ${A_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${d}/*)
    list(APPEND files ${found})
  endforeach()
  list(JOIN A_DIRS "|" dirs)
  file(WRITE ${out}/include/assets/${name}.h
    "#pragma once\n#include \"platform/window/assets.h\"\n"
    "namespace zelto::assets {\nzelto::window::AssetTable ${name}();\n}\n")
  add_custom_command(
    OUTPUT ${out}/${name}.cpp
    COMMAND ${CMAKE_COMMAND} -DNAME=${name} -DOUT_DIR=${out} -DDIRS=${dirs} -DBROTLI=${ZELTO_BROTLI}
            -P ${ZELTO_ASSETS_SCRIPT}
    DEPENDS ${files} ${A_DEPENDS} ${ZELTO_ASSETS_SCRIPT}
    COMMENT "Embedding assets ${name}"
    VERBATIM)
  add_library(${name} STATIC ${out}/${name}.cpp)
  target_include_directories(${name} PUBLIC ${out}/include)
  target_link_libraries(${name} PUBLIC zelto_platform_window)
endfunction()
