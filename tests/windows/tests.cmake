# The Windows tests: GoogleTest built from Debian's source package with the same cross compiler,
# one test program of the Windows platform layer (with the portable tests of the code this build
# holds), and a small helper program the tests start. ctest runs them under wine (the toolchain's
# emulator); scripts/test-windows.sh sets up a private wine prefix first.
set(TOLVEX_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
if(NOT EXISTS ${TOLVEX_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "Tolvex: ${TOLVEX_GOOGLETEST_SOURCE} is missing (apt-get install googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${TOLVEX_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(here ${PROJECT_SOURCE_DIR}/tests/windows)
add_executable(tolvex_win_helper ${here}/helper/helper_main.cpp)
target_link_libraries(tolvex_win_helper PRIVATE tolvex_platform)

file(GLOB tolvex_windows_test_srcs CONFIGURE_DEPENDS ${here}/*_test.cpp)
add_executable(test_windows ${tolvex_windows_test_srcs} ${here}/kit.cpp
  # Portable tests of code this build holds, so they run against the Windows build too.
  ${PROJECT_SOURCE_DIR}/tests/common/name_rules_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/common/json_parse_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/common/json_record_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/launch/start_script_test.cpp)
target_include_directories(test_windows PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(test_windows PRIVATE tolvex_launch_start tolvex_common tolvex_platform GTest::gtest_main GTest::gmock)
target_compile_definitions(test_windows PRIVATE TOLVEX_WIN_HELPER="$<TARGET_FILE_NAME:tolvex_win_helper>")
add_dependencies(test_windows tolvex_win_helper)
# One ctest entry for the whole program: every start of a program under wine costs a second or so,
# so discovering and running each case on its own would cost minutes.
add_test(NAME test_windows COMMAND test_windows --gtest_brief=1 WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
set_tests_properties(test_windows PROPERTIES TIMEOUT 300)
