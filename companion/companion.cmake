# The companion mod, built from companion/ with the JDK (javac and java 17): a small tool
# (tools/CompanionTool.java) preprocesses the sources once per game build, javac compiles them
# against our stand-in game API (companion/standin, only for compiling and testing, never packed),
# and the tool packs each build into a jar with fixed entries, order and dates, so the same sources
# always give the same bytes. Packing renames every game name from the stand-ins' readable names to
# the intermediary names the mod loader runs the game under, with the tables of the build's game
# version in companion/mappings. Both jars are embedded into `target` with embed_file().
#
# Builds: tag, game version, class-file major (44 + Java version), mixin compatibility level.
# Debian 12 has no Java 21 compiler, so the later build is compiled for 17 and its class files
# are marked as Java 21 by the packer (the code uses nothing newer than Java 17).
find_package(Java 17 REQUIRED COMPONENTS Development Runtime)
find_file(TOLVEX_GSON_JAR gson.jar PATHS /usr/share/java NO_DEFAULT_PATH
  DOC "Gson, which the game carries; the companion compiles and is tested against it")
if(NOT TOLVEX_GSON_JAR)
  message(FATAL_ERROR "Gson is missing (Debian package libgoogle-gson-java; scripts/install-deps.sh installs it)")
endif()

set(TOLVEX_COMPANION_BUILDS "1_20_1|1.20.1|17|JAVA_17|V1_20_1" "1_21_1|1.21.1|21|JAVA_21|V1_21_1"
  CACHE INTERNAL "Companion builds: tag, game version, Java version, mixin level, source flag")

# One row of TOLVEX_COMPANION_BUILDS into tag, mc, java, compat and flag of the caller.
macro(tolvex_companion_unpack row)
  string(REPLACE "|" ";" _fields "${row}")
  list(GET _fields 0 tag)
  list(GET _fields 1 mc)
  list(GET _fields 2 java)
  list(GET _fields 3 compat)
  list(GET _fields 4 flag)
endmacro()

function(tolvex_companion_tool out_dir)
  file(GLOB src CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/companion/tools/*.java)
  add_custom_command(OUTPUT ${out_dir}/CompanionTool.class
    COMMAND ${Java_JAVAC_EXECUTABLE} -nowarn -encoding UTF-8 -d ${out_dir} ${src}
    DEPENDS ${src}
    COMMENT "Compiling the companion build tool"
    VERBATIM)
endfunction()

# One compile of one tree for one build: preprocess `src_dir` into `work/name-src`, then javac into
# `work/name` with `classpath`. Sets `${out_var}` to a stamp file that stands for the classes.
function(tolvex_companion_compile out_var work name flag src_dir classpath)
  set(tool ${PROJECT_BINARY_DIR}/companion-tool)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${src_dir}/*.java)
  set(pre ${work}/${name}-src)
  set(outputs)
  foreach(s ${sources})
    file(RELATIVE_PATH rel ${src_dir} ${s})
    list(APPEND outputs ${pre}/${rel})
  endforeach()
  set(stamp ${work}/${name}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${work}/${name}
    COMMAND ${Java_JAVA_EXECUTABLE} -cp ${tool} CompanionTool preprocess ${flag} ${src_dir} ${pre}
    COMMAND ${Java_JAVAC_EXECUTABLE} -nowarn --release 17 -encoding UTF-8 -cp "${classpath}" -d ${work}/${name} ${outputs}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${sources} ${tool}/CompanionTool.class ${ARGN}
    COMMENT "Compiling the companion ${name} (${flag})"
    VERBATIM)
  set(${out_var} ${stamp} PARENT_SCOPE)
endfunction()

function(tolvex_companion_jars target)
  set(root ${PROJECT_SOURCE_DIR}/companion)
  set(tool ${PROJECT_BINARY_DIR}/companion-tool)
  tolvex_companion_tool(${tool})
  file(GLOB_RECURSE resources CONFIGURE_DEPENDS ${root}/resources/*)
  set(jars)
  foreach(row ${TOLVEX_COMPANION_BUILDS})
    tolvex_companion_unpack("${row}")
    set(work ${CMAKE_CURRENT_BINARY_DIR}/companion/${tag})
    tolvex_companion_compile(standin_stamp ${work} standin ${flag} ${root}/standin "")
    tolvex_companion_compile(classes_stamp ${work} classes ${flag} ${root}/src
      "${work}/standin:${TOLVEX_GSON_JAR}" ${standin_stamp})
    set(jar ${CMAKE_CURRENT_BINARY_DIR}/companion/tolvex-companion-${tag}.jar)
    file(GLOB mappings CONFIGURE_DEPENDS ${root}/mappings/${mc}/*)
    add_custom_command(OUTPUT ${jar}
      COMMAND ${Java_JAVA_EXECUTABLE} -cp ${tool} CompanionTool jar ${jar} ${work}/classes ${root}/resources ${mc} ${java} ${compat}
              ${root}/mappings/${mc} ${work}/standin
      DEPENDS ${classes_stamp} ${resources} ${mappings} ${tool}/CompanionTool.class
      COMMENT "Packing the companion mod for ${mc}"
      VERBATIM)
    embed_file(${target} tolvex_companion_jar_${tag} ${jar})
    list(APPEND jars ${jar})
  endforeach()
  add_custom_target(${target}_companion_jars DEPENDS ${jars})
  add_dependencies(${target} ${target}_companion_jars)
endfunction()

# Tests of the companion's logic (one run per build, against the stand-ins), and a second build of
# both jars from a fresh compile for the archive test's same-bytes check.
function(tolvex_companion_tests)
  set(root ${PROJECT_SOURCE_DIR}/companion)
  set(tool ${PROJECT_BINARY_DIR}/companion-tool)
  set(again_jars)
  foreach(row ${TOLVEX_COMPANION_BUILDS})
    tolvex_companion_unpack("${row}")
    set(built ${PROJECT_BINARY_DIR}/src/companion/${tag})
    set(work ${CMAKE_CURRENT_BINARY_DIR}/companion/${tag})
    set(jar ${PROJECT_BINARY_DIR}/src/companion/tolvex-companion-${tag}.jar)
    tolvex_companion_compile(tests_stamp ${work} tests ${flag} ${root}/test
      "${built}/classes:${built}/standin:${TOLVEX_GSON_JAR}:${tool}" ${jar})
    tolvex_companion_compile(again_standin ${work} again-standin ${flag} ${root}/standin "")
    tolvex_companion_compile(again_classes ${work} again-classes ${flag} ${root}/src
      "${work}/again-standin:${TOLVEX_GSON_JAR}" ${again_standin})
    set(again ${CMAKE_CURRENT_BINARY_DIR}/companion/tolvex-companion-${tag}-again.jar)
    add_custom_command(OUTPUT ${again}
      COMMAND ${Java_JAVA_EXECUTABLE} -cp ${tool} CompanionTool jar ${again} ${work}/again-classes ${root}/resources ${mc} ${java} ${compat}
              ${root}/mappings/${mc} ${work}/again-standin
      DEPENDS ${again_classes}
      COMMENT "Packing the companion mod for ${mc} again"
      VERBATIM)
    # The classes, stand-ins and tests renamed together, so the tests run the renamed classes.
    set(renamed_stamp ${work}/renamed.stamp)
    add_custom_command(OUTPUT ${renamed_stamp}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${work}/renamed
      COMMAND ${Java_JAVA_EXECUTABLE} -cp ${tool} CompanionTool remap ${root}/mappings/${mc} ${work}/renamed
              ${built}/standin ${built}/classes ${work}/tests
      COMMAND ${CMAKE_COMMAND} -E touch ${renamed_stamp}
      DEPENDS ${tests_stamp} ${jar}
      COMMENT "Renaming the companion tests for ${mc}"
      VERBATIM)
    list(APPEND again_jars ${again} ${tests_stamp} ${renamed_stamp})
    add_test(NAME CompanionMod.Logic_${tag}
      COMMAND ${Java_JAVA_EXECUTABLE} -cp "${work}/tests:${built}/classes:${built}/standin:${TOLVEX_GSON_JAR}"
              CompanionTests ${work}/scratch)
    add_test(NAME CompanionMod.LogicRenamed_${tag}
      COMMAND ${Java_JAVA_EXECUTABLE} -cp "${work}/renamed:${TOLVEX_GSON_JAR}" CompanionTests ${work}/scratch-renamed)
    # The packed jar against the game's members and the shapes of what it uses: links, kinds and
    # static-ness, annotations, mixin targets, drawing order, no readable game names left. The
    # 1.20.1 build's jar is the example of screens drawn before the game's render.
    add_test(NAME CompanionMod.Links_${tag}
      COMMAND ${Java_JAVA_EXECUTABLE} -cp "${work}/tests:${tool}"
              LinkCheckTests ${jar} ${root}/mappings/${mc} ${built}/standin ${built}/classes ${root}/resources ${mc} ${java} ${compat}
              ${root}/shapes ${PROJECT_BINARY_DIR}/src/companion/tolvex-companion-1_20_1.jar)
  endforeach()
  add_custom_target(tolvex_companion_test_builds ALL DEPENDS ${again_jars})
  add_dependencies(tolvex_companion_test_builds tolvex_library_mods_companion_jars)
endfunction()
