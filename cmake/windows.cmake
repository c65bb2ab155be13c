# The Windows build, cross-compiled with mingw-w64 (see mingw-w64-x86_64.cmake) and tested under
# wine. Debian packages no curl, OpenSSL, ICU, libsodium or libarchive for mingw, so this build holds
# what needs none of them: the platform layer (shared code plus src/platform/windows), the core's
# common helpers that are plain C++ (with Windows versions of the file and digest helpers), the
# launch's start script and detached start, and their tests. fmt (header-only) and nlohmann-json are
# header libraries and are taken from the Linux system's headers through a folder that holds only them.
set(TOLVEX_HOST_HEADERS ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${TOLVEX_HOST_HEADERS})
foreach(dir fmt nlohmann)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "Tolvex: /usr/include/${dir} is missing (install libfmt-dev and nlohmann-json3-dev)")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${TOLVEX_HOST_HEADERS}/${dir} SYMBOLIC)
endforeach()
add_library(tolvex_header_libs INTERFACE)
target_include_directories(tolvex_header_libs SYSTEM INTERFACE ${TOLVEX_HOST_HEADERS})
target_compile_definitions(tolvex_header_libs INTERFACE FMT_HEADER_ONLY)

# The product's identity from config/app.json, as in the Linux build.
include(${CMAKE_CURRENT_LIST_DIR}/app_identity.cmake)

# Windows 10 is the oldest system the launcher supports; wide-character API throughout.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
if(TOLVEX_WERROR)
  add_compile_options(-Werror)
endif()
# The compiler's runtime (libstdc++, libgcc, winpthreads) is linked in, so a program needs no DLL
# beside it, under wine or on a user's machine.
add_link_options(-static)

set(src ${PROJECT_SOURCE_DIR}/src)
file(GLOB tolvex_platform_srcs CONFIGURE_DEPENDS ${src}/platform/*.cpp ${src}/platform/windows/*.cpp)
add_library(tolvex_platform STATIC ${tolvex_platform_srcs})
target_include_directories(tolvex_platform PUBLIC ${src} ${TOLVEX_GENERATED_DIR})
target_link_libraries(tolvex_platform PUBLIC tolvex_header_libs
  ole32 shell32 uuid crypt32 advapi32 user32 bcrypt)

# The helpers of core/common that are plain C++; files and the SHA-1 digest have Windows versions in
# core/common/windows. HTTP, download and zip need curl and libarchive and are not built here.
add_library(tolvex_common STATIC
  ${src}/core/common/data_dir.cpp
  ${src}/core/common/json.cpp
  ${src}/core/common/names.cpp
  ${src}/core/common/settings.cpp
  ${src}/core/common/utf8.cpp
  ${src}/core/common/zip_deflate64.cpp
  ${src}/core/common/foreign_file.cpp
  ${src}/core/common/windows/files_windows.cpp
  ${src}/core/common/windows/foreign_file_windows.cpp
  ${src}/core/common/windows/sha1_windows.cpp)
target_link_libraries(tolvex_common PUBLIC tolvex_platform)

# The launch's detached start with its start script and log; the rest of the launch needs the
# version, account and mod libraries.
add_library(tolvex_launch_start STATIC
  ${src}/core/launch/start_script.cpp
  ${src}/core/launch/detached_start.cpp
  ${src}/core/launch/launch_log.cpp)
target_link_libraries(tolvex_launch_start PUBLIC tolvex_common)

if(TOLVEX_TESTS)
  enable_testing()
  include(${PROJECT_SOURCE_DIR}/tests/windows/tests.cmake)
endif()
