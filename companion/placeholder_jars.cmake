# The two companion builds the executable carries. Until the companion mod itself is built here,
# each is a small valid jar holding a fabric.mod.json with the companion's id and its game version,
# zipped at build time by CMake itself (no JDK needed) with a fixed time stamp so the bytes repeat.
# The jars are embedded into `target` with embed_file(), the step the real builds will use too.
function(tolvex_companion_placeholder_jars target)
  set(src ${PROJECT_SOURCE_DIR}/companion/placeholder)
  set(jars)
  foreach(build "1.20.1;17;1_20_1" "1.21.11;21;1_21_11")
    list(GET build 0 MC_VERSION)
    list(GET build 1 JAVA_VERSION)
    list(GET build 2 tag)
    set(stage ${CMAKE_CURRENT_BINARY_DIR}/companion/${tag})
    configure_file(${src}/fabric.mod.json.in ${stage}/fabric.mod.json @ONLY)
    configure_file(${src}/MANIFEST.MF ${stage}/META-INF/MANIFEST.MF COPYONLY)
    set(jar ${CMAKE_CURRENT_BINARY_DIR}/companion/tolvex-companion-${tag}.jar)
    add_custom_command(OUTPUT ${jar}
      COMMAND ${CMAKE_COMMAND} -E tar cf ${jar} --format=zip "--mtime=2024-01-01 00:00:00 UTC"
              META-INF/MANIFEST.MF fabric.mod.json
      WORKING_DIRECTORY ${stage}
      DEPENDS ${stage}/fabric.mod.json ${stage}/META-INF/MANIFEST.MF
      COMMENT "Zipping the companion placeholder jar for ${MC_VERSION}"
      VERBATIM)
    embed_file(${target} tolvex_companion_jar_${tag} ${jar})
    list(APPEND jars ${jar})
  endforeach()
  add_custom_target(${target}_companion_jars DEPENDS ${jars})
  add_dependencies(${target} ${target}_companion_jars)
endfunction()
