# tolvex_write_if_changed(PATH CONTENT): writes a generated file only when its text differs, so that a
# configure step that changes nothing leaves its time stamp alone and nothing that depends on it
# is built again.
function(tolvex_write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()

# tolvex_library(NAME DIR <dir> [DEPS ...]): one static library per source folder.
# Sources are globbed so that new files in a folder join its library without touching this file.
function(tolvex_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  # The filter looks only below DIR, so a checkout inside a folder named "windows" or "gui" keeps
  # its sources.
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS RELATIVE ${ARG_DIR} ${ARG_DIR}/*.cpp)
  if(WIN32)
    # Windows takes windows/ in place of linux/, and a file windows/NAME_windows.cpp in place of the
    # portable NAME.cpp beside that folder.
    list(FILTER srcs EXCLUDE REGEX "(^|/)(linux|gui)/")
    foreach(f IN LISTS srcs)
      if(f MATCHES "^(.*/)?windows/([^/]+)_windows\\.cpp$")
        list(REMOVE_ITEM srcs "${CMAKE_MATCH_1}${CMAKE_MATCH_2}.cpp")
      endif()
    endforeach()
  else()
    list(FILTER srcs EXCLUDE REGEX "(^|/)(windows|gui)/")
  endif()
  list(TRANSFORM srcs PREPEND ${ARG_DIR}/)
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    tolvex_write_if_changed(${stub} "// no sources yet\n")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# tolvex_test(AREA [SERIAL] [DEPS ...]): one GoogleTest binary per folder under tests/.
# SERIAL runs its cases alone, for tests that drive a real window and must not compete for the CPU.
function(tolvex_test area)
  cmake_parse_arguments(ARG "SERIAL" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  string(REPLACE "/" "_" target "test_${area}")
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE tolvex_test_support ${ARG_DEPS} GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    TOLVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TOLVEX_BINARY_DIR="${PROJECT_BINARY_DIR}"
    TOLVEX_TEST_DATA_DIR="${TOLVEX_TEST_DATA_DIR}")
  set(serial FALSE)
  if(ARG_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 RUN_SERIAL ${serial} LABELS ${area})
endfunction()

# embed_file(TARGET SYMBOL FILE): compiles FILE into TARGET as a byte array reachable through
# `extern "C" const unsigned char SYMBOL[]; extern "C" const unsigned long SYMBOL_size;`.
# Uses the assembler's .incbin, so a large file costs no compile time.
function(embed_file target symbol file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S)
  # PE files have a read-only data section of their own and no stack note.
  set(rodata ".section .rodata")
  set(stack_note "  .section .note.GNU-stack,\"\",@progbits\n")
  if(WIN32)
    set(rodata ".section .rdata,\"dr\"")
    set(stack_note "")
  endif()
  tolvex_write_if_changed(${out}
"  ${rodata}\n  .global ${symbol}\n  .global ${symbol}_size\n  .balign 16\n${symbol}:\n  .incbin \"${file}\"\n.L${symbol}_end:\n  .byte 0\n  .balign 8\n${symbol}_size:\n  .quad .L${symbol}_end - ${symbol}\n${stack_note}")
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${out})
endfunction()
