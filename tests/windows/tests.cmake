# The Windows tests: GoogleTest built from Debian's source package with the same cross compiler, the
# test support code on the header-only cpp-httplib (plain HTTP fakes on 127.0.0.1), one program of
# the Windows platform layer, and one program per core area of the portable test files that need no
# Linux-only piece. ctest runs them under wine (the toolchain's emulator); scripts/test-windows.sh sets
# up a private wine prefix first.
set(TOLVEX_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
if(NOT EXISTS ${TOLVEX_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "Tolvex: ${TOLVEX_GOOGLETEST_SOURCE} is missing (apt-get install googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${TOLVEX_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(tests ${PROJECT_SOURCE_DIR}/tests)
set(TOLVEX_TEST_DATA_DIR "${tests}/data")
add_library(tolvex_test_support STATIC ${tests}/support/sandbox.cpp ${tests}/support/http_fake.cpp)
target_include_directories(tolvex_test_support PUBLIC ${tests} ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tolvex_test_support PUBLIC tolvex_common GTest::gtest PkgConfig::TOLVEX_HTTPLIB)
target_compile_definitions(tolvex_test_support PRIVATE TOLVEX_TEST_DATA_DIR="${TOLVEX_TEST_DATA_DIR}"
  TOLVEX_TEST_SUPPORT_DIR="${tests}/support")

set(here ${tests}/windows)
add_executable(tolvex_win_helper ${here}/helper/helper_main.cpp)
target_link_libraries(tolvex_win_helper PRIVATE tolvex_platform)

# tolvex_windows_test(NAME SOURCES ... DEPS ...): one test program, one ctest entry for the whole
# program: every start of a program under wine costs a second or so, so discovering and running each
# case on its own would cost minutes.
function(tolvex_windows_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${tests})
  target_link_libraries(${name} PRIVATE tolvex_test_support ${ARG_DEPS} GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE TOLVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TOLVEX_BINARY_DIR="${PROJECT_BINARY_DIR}" TOLVEX_TEST_DATA_DIR="${TOLVEX_TEST_DATA_DIR}")
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

file(GLOB tolvex_windows_test_srcs CONFIGURE_DEPENDS ${here}/*_test.cpp)
tolvex_windows_test(test_windows
  SOURCES ${tolvex_windows_test_srcs} ${here}/kit.cpp ${tests}/launch/start_script_test.cpp
  DEPS tolvex_launch tolvex_servers tolvex_import tolvex_platform)
target_compile_definitions(test_windows PRIVATE TOLVEX_WIN_HELPER="$<TARGET_FILE_NAME:tolvex_win_helper>")
add_dependencies(test_windows tolvex_win_helper)

# The portable tests of core/common that need neither a Linux-only piece nor a TLS server.
tolvex_windows_test(test_common
  SOURCES ${tests}/common/text_test.cpp ${tests}/common/basics_test.cpp ${tests}/common/name_rules_test.cpp
          ${tests}/common/json_parse_test.cpp ${tests}/common/json_record_test.cpp
  DEPS tolvex_common)
