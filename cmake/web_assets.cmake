# The front end inside the executable: every file of web/dist (the Vite build output) is Brotli-
# compressed by tolvex-pack-assets into one blob, which embed_file() links with .incbin, plus a
# generated key table. Without web/dist the small placeholder page in config/placeholder is embedded,
# so the launcher always builds; once web/dist appears, the glob below notices and re-configures.
set(TOLVEX_WEB_DIST "${PROJECT_SOURCE_DIR}/web/dist" CACHE PATH "Front-end build output to embed")
option(TOLVEX_REQUIRE_WEB_DIST "Fail the configure step instead of embedding the placeholder page" OFF)

if(CMAKE_CROSSCOMPILING)
  # The packer runs during the build, so a cross build compiles it for the build machine.
  set(TOLVEX_PACK_ASSETS ${PROJECT_BINARY_DIR}/host-tools/tolvex-pack-assets)
  add_custom_command(OUTPUT ${TOLVEX_PACK_ASSETS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/host-tools
    COMMAND c++ -std=c++20 -O2 ${PROJECT_SOURCE_DIR}/src/tools/pack_assets.cpp -o ${TOLVEX_PACK_ASSETS} -lbrotlienc
    DEPENDS ${PROJECT_SOURCE_DIR}/src/tools/pack_assets.cpp
    COMMENT "Compiling the asset packer for the build machine"
    VERBATIM)
  add_custom_target(tolvex-pack-assets DEPENDS ${TOLVEX_PACK_ASSETS})
else()
  add_executable(tolvex-pack-assets ${PROJECT_SOURCE_DIR}/src/tools/pack_assets.cpp)
  target_link_libraries(tolvex-pack-assets PRIVATE PkgConfig::BROTLI)
  set(TOLVEX_PACK_ASSETS $<TARGET_FILE:tolvex-pack-assets>)
endif()

function(tolvex_embed_web_assets target)
  set(dist "${TOLVEX_WEB_DIST}")
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${dist}/*")
  if(NOT EXISTS "${dist}/index.html" OR NOT files)
    if(TOLVEX_REQUIRE_WEB_DIST)
      message(FATAL_ERROR "Tolvex: ${TOLVEX_WEB_DIST}/index.html is missing; run scripts/build-web.sh first")
    endif()
    set(dist "${PROJECT_SOURCE_DIR}/config/placeholder")
    file(GLOB_RECURSE files CONFIGURE_DEPENDS "${dist}/*")
    message(STATUS "Tolvex: web/dist has no index.html; embedding the placeholder page")
  endif()
  set(blob "${CMAKE_CURRENT_BINARY_DIR}/web_assets.br")
  set(table "${CMAKE_CURRENT_BINARY_DIR}/web_assets_table.cpp")
  add_custom_command(
    OUTPUT "${blob}" "${table}"
    COMMAND ${TOLVEX_PACK_ASSETS} "${dist}" "${blob}" "${table}" tolvex_web_assets
    DEPENDS tolvex-pack-assets ${TOLVEX_PACK_ASSETS} ${files}
    COMMENT "Compressing the web front end (${dist})"
    VERBATIM)
  target_sources(${target} PRIVATE "${table}")
  embed_file(${target} tolvex_web_assets "${blob}")
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/app_identity.cmake)
