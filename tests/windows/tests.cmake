# The Windows tests: GoogleTest built from Debian's source package with the same cross compiler, the
# test support code on cpp-httplib (plain HTTP fakes on 127.0.0.1; HTTPS through the TLS front that
# scripts/test-windows.sh runs on the Linux side), one program of the Windows platform layer, and
# one program per core area of the portable test files that need no Linux-only piece. ctest runs
# them under wine (run-test.sh); scripts/test-windows.sh sets up a private wine prefix and the
# Linux-side peers first.
set(TOLVEX_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
if(NOT EXISTS ${TOLVEX_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "Tolvex: ${TOLVEX_GOOGLETEST_SOURCE} is missing (apt-get install googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${TOLVEX_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(tests ${PROJECT_SOURCE_DIR}/tests)
set(TOLVEX_TEST_DATA_DIR "${tests}/data")
add_library(tolvex_test_support STATIC ${tests}/support/sandbox.cpp ${tests}/support/http_fake.cpp
  ${tests}/support/update_signing.cpp ${tests}/support/standin_game.cpp ${tests}/windows/support_windows.cpp)
target_include_directories(tolvex_test_support PUBLIC ${tests} ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tolvex_test_support PUBLIC tolvex_common GTest::gtest PkgConfig::TOLVEX_HTTPLIB)
target_compile_definitions(tolvex_test_support PRIVATE TOLVEX_TEST_DATA_DIR="${TOLVEX_TEST_DATA_DIR}"
  TOLVEX_TEST_SUPPORT_DIR="${tests}/support")

set(here ${tests}/windows)
add_executable(tolvex_win_helper ${here}/helper/helper_main.cpp)
target_link_libraries(tolvex_win_helper PRIVATE tolvex_platform)

# tolvex_windows_test(NAME SOURCES ... DEPS ... [SHARDS N]): one test program, one ctest entry for
# the whole program (or N entries that each run a share of its cases, for a program much longer than
# the others): every start of a program under wine costs a second or so, so discovering and running
# each case on its own would cost minutes. run-test.sh starts it under wine.
# LEAVE_OUT names the cases (GoogleTest patterns) that cannot run under wine, each list with its
# reason where the program is declared; they still run in the Linux build.
function(tolvex_windows_test name)
  cmake_parse_arguments(ARG "" "SHARDS" "SOURCES;DEPS;LEAVE_OUT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${TOLVEX_WINDOWS_MANIFEST_RC})
  target_include_directories(${name} PRIVATE ${tests})
  target_link_libraries(${name} PRIVATE tolvex_test_support ${ARG_DEPS} GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE TOLVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TOLVEX_BINARY_DIR="${PROJECT_BINARY_DIR}" TOLVEX_TEST_DATA_DIR="${TOLVEX_TEST_DATA_DIR}")
  set(filter)
  if(ARG_LEAVE_OUT)
    list(JOIN ARG_LEAVE_OUT ":" left_out)
    set(filter "--gtest_filter=-${left_out}")
  endif()
  set(command ${here}/run-test.sh ${TOLVEX_WINE} $<TARGET_FILE:${name}> --gtest_brief=1 ${filter})
  if(NOT ARG_SHARDS OR ARG_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND ${command} WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
    return()
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(shard RANGE ${last})
    math(EXPR number "${shard} + 1")
    add_test(NAME ${name}_${number}of${ARG_SHARDS} COMMAND ${command} WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
    set_tests_properties(${name}_${number}of${ARG_SHARDS} PROPERTIES TIMEOUT 300
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}")
  endforeach()
endfunction()

file(GLOB tolvex_windows_test_srcs CONFIGURE_DEPENDS ${here}/*_test.cpp)
tolvex_windows_test(test_windows
  SOURCES ${tolvex_windows_test_srcs} ${here}/kit.cpp ${tests}/launch/start_script_test.cpp ${tests}/library/kit.cpp
  DEPS tolvex_commands tolvex_launch tolvex_servers tolvex_import tolvex_platform
  LEAVE_OUT JavaCodePage.*) # [locale] run below, under the locale they name
# [locale] The cases of Java's code page name the system's: wine takes it from the locale, so they
# run in a run of their own under an English one. Wine reads C.UTF-8 as English (United States),
# code page 1252, with UTF-8 file names on the Linux side; en_US.UTF-8 would do the same where that
# locale is installed, and without it wine cannot name a file "Jörg" on the Linux side.
add_test(NAME test_windows_code_page
  COMMAND ${here}/run-test.sh ${TOLVEX_WINE} $<TARGET_FILE:test_windows> --gtest_brief=1 --gtest_filter=JavaCodePage.*
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
set_tests_properties(test_windows_code_page PROPERTIES TIMEOUT 300 ENVIRONMENT "LC_ALL=C.UTF-8")
target_compile_definitions(test_windows PRIVATE TOLVEX_WIN_HELPER="$<TARGET_FILE_NAME:tolvex_win_helper>")
# launcher_test.cpp starts the real tolvex-launcher.exe, in src/ below the test program's folder (a
# path from the Linux side would not name it under wine).
target_compile_definitions(test_windows PRIVATE TOLVEX_LAUNCHER_RELATIVE="src/tolvex-launcher.exe")
add_dependencies(test_windows tolvex_win_helper tolvex-launcher)

# The core's own test files, per area, that need no Linux-only piece (no fork, no FIFO, no POSIX
# socket, no Linux process of the test's own): the same files as the Linux build's, run under wine.
function(tolvex_windows_area area)
  cmake_parse_arguments(ARG "" "SHARDS" "FILES;DEPS;LEAVE_OUT" ${ARGN})
  list(TRANSFORM ARG_FILES PREPEND ${tests}/${area}/)
  tolvex_windows_test(test_${area} SOURCES ${ARG_FILES} DEPS ${ARG_DEPS} LEAVE_OUT ${ARG_LEAVE_OUT} SHARDS ${ARG_SHARDS})
endfunction()

# What each LEAVE_OUT list holds, by reason (the same letters stand beside the patterns):
#  [tool]  the case runs a Linux program through the shell (python3, node, sha1sum, minisign,
#          tolvex-invoke through sh, jlink) or a Linux-side fixture the Windows build does not make;
#  [link]  the case needs a link wine cannot give: a link to a file (wine shows it as the file
#          itself) or a link removed (wine removes a file link's target and refuses a folder
#          link). Folder links are made on the Linux side with ln (test::make_link) and run;
#  [fifo]  the case needs a FIFO, a Unix socket or a Linux-only path (XDG user dirs);
#  [bytes] the case names a file with bytes that are not UTF-8, which Windows names cannot hold;
#  [case]  the case puts two names that differ only in case in one folder, one file on Windows;
#  [text]  the case compares with Linux's own wording, rules or targets (the OS error text, the
#          "linux" rule and Java key, Linux's update target), which Windows words or chooses its
#          own way; the same behaviour has Windows cases in test_windows;
#  [java]  the case serves a synthetic Java runtime whose program is a shell script (bin/java),
#          which Windows cannot start; test_windows downloads a runtime whose java.exe is a
#          Windows stand-in (tests/windows/java_runtime_test.cpp);
#  [narrow] the case makes its non-ASCII names from narrow text (fs::path(std::string)), which
#          Windows reads in the ANSI code page; test_windows covers non-ASCII names through
#          platform::path_from_utf8.
tolvex_windows_area(common DEPS tolvex_common
  FILES text_test.cpp basics_test.cpp name_rules_test.cpp json_parse_test.cpp json_record_test.cpp
        data_dir_test.cpp download_test.cpp foreign_file_test.cpp json_differential_test.cpp utf8_test.cpp
        zip_test.cpp
  LEAVE_OUT ZipTest.* # [tool]
            ForeignFileTest.RefusesWhatIsNotARegularFileWithinItsCap # [fifo]
            DownloadTest.FileFailuresEndAtOnceWithTheSystemsText # [text]
            DataDirTest.FallsBackToHomeThenToTheWorkingFolder) # [fifo] (HOME and XDG_DATA_HOME)
# test_versions runs about as long as the next two programs together, so it runs in two shares.
tolvex_windows_area(versions SHARDS 2 DEPS tolvex_versions tolvex_commands
  FILES fabric_step_test.cpp forge_step_test.cpp install_test.cpp java_process_test.cpp java_runtime_test.cpp
        loader_lists_test.cpp manifest_test.cpp rules_test.cpp version_json_test.cpp
  LEAVE_OUT JavaRuntimeTest.* RealRuntime.* # [java]
            JavaRuntimeIndex.* # [tool]
            ProcessRunner.* # [tool] (sh programs) and [text]
            VersionListTest.FolderNamesThatAreNotUtf8AreListedWithReplacementCharacters) # [bytes]
tolvex_windows_area(launch DEPS tolvex_launch tolvex_commands
  FILES command_line_test.cpp mod_sync_test.cpp status_test.cpp
  LEAVE_OUT ArgumentRulesForThisSystem.TableOfRules BuilderTest.NewerArgumentsWithRulesAndFeatures # [text]
            ModSyncTest.VanillaClearsTheGameFolderAndCopiesNothing # [case]
            ModSyncTest.JarsThatAreNoFilesArePassedOver) # [fifo]
tolvex_windows_area(accounts DEPS tolvex_accounts tolvex_commands FILES signin_test.cpp)
tolvex_windows_area(library DEPS tolvex_library_mods tolvex_commands
  FILES kit.cpp commands_test.cpp companion_jar_test.cpp companion_test.cpp listing_test.cpp
        mod_folders_test.cpp operations_test.cpp
  LEAVE_OUT */CompanionJar.ASecondCompileOfTheSameSourcesGivesTheSameBytes/* # [tool]
            ListingTest.FileNamesWithoutATextFormAreListedWithReplacementCharacters # [bytes]
            OperationsTest.LocalImportRefusesAFifo) # [fifo]
tolvex_windows_area(catalogue DEPS tolvex_catalogue tolvex_commands FILES commands_test.cpp install_test.cpp)
tolvex_windows_area(servers DEPS tolvex_servers tolvex_commands
  FILES kit.cpp address_test.cpp caches_test.cpp items_test.cpp nbt_test.cpp recents_test.cpp worlds_test.cpp
  LEAVE_OUT QuickJoinItemsTest.ThroughTolvexInvoke # [tool]
            NbtPeers.PrismarineNbtBothWays ServerCommands.TableAndPingsThroughTheDispatcher) # [tool] (node peers)
# The kit's digests come from the system's CryptoAPI here, its tolvex-invoke runs are the build's
# tolvex-invoke.exe, and the servers.dat peer (node, prismarine-nbt) runs on the Linux side behind
# wine (run_linux_command).
tolvex_windows_area(import DEPS tolvex_import tolvex_commands
  FILES kit.cpp apply_test.cpp commands_test.cpp mods_test.cpp plans_test.cpp servers_test.cpp sources_test.cpp
  # Removing a link (test_windows shows what wine can: a tree's removal never enters a folder link).
  LEAVE_OUT ApplyTest.OverwritingAWorldLeavesWhatItsLinksLeadToWhole ApplyTest.RemovingATreeNeverFollowsALink) # [link]
add_dependencies(test_import tolvex-invoke)
tolvex_windows_area(commands DEPS tolvex_commands FILES loader_versions_command_test.cpp)
tolvex_windows_area(bridge DEPS tolvex_commands FILES command_table_test.cpp dispatcher_test.cpp)
tolvex_windows_area(shell DEPS tolvex_shell
  FILES dialog_start_test.cpp permissions_test.cpp picked_images_test.cpp single_instance_test.cpp
        window_geometry_test.cpp
  LEAVE_OUT DialogStartFolder.* SingleInstance.SecondStartHandsItsArgumentsToTheFirst # [fifo]
            PickedImagesTest.AnswersOnlyPickedPictures) # [link]
tolvex_windows_area(update DEPS tolvex_update FILES manifest_test.cpp minisign_test.cpp
  LEAVE_OUT MinisignTest.AcceptsBothFormsAndRefusesEveryTamperedPart # [tool]
            Manifest.ChoosesTheFirstTargetWithAPackage) # [text]
