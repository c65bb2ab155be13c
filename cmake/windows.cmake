# The Windows build, cross-compiled with mingw-w64 (see mingw-w64-x86_64.cmake) and tested under
# wine. It builds the same targets as the Linux build (src/CMakeLists.txt) except the desktop window,
# which needs the WebView2 SDK. This file supplies, under the names the Linux build finds, the
# libraries Debian does not package for mingw: cross-built from Debian's source packages by
# scripts/build-windows-deps.sh into a cache folder outside the repository (TOLVEX_MINGW_DEPS),
# Debian's mingw zlib, and the header-only nlohmann-json and Asio of the Linux system. Where
# Windows has its own service the build uses it: BCrypt for digests and random bytes, the system's
# case tables for case mapping, Schannel for TLS.
set(TOLVEX_MINGW_DEPS "$ENV{HOME}/.cache/tolvex-mingw" CACHE PATH
  "Cache folder of the cross-built libraries (scripts/build-windows-deps.sh)")
if(NOT EXISTS ${TOLVEX_MINGW_DEPS}/deps.cmake)
  message(FATAL_ERROR "Tolvex: ${TOLVEX_MINGW_DEPS}/deps.cmake is missing; run scripts/build-windows-deps.sh first")
endif()
# TOLVEX_DEP_<package>: the folder (include/, lib/) of each pinned library.
include(${TOLVEX_MINGW_DEPS}/deps.cmake)

# nlohmann-json and Asio are header libraries; a folder that holds only them keeps the rest of the
# Linux system's /usr/include out of the cross build.
set(TOLVEX_HOST_HEADERS ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${TOLVEX_HOST_HEADERS})
foreach(item nlohmann asio asio.hpp)
  if(NOT EXISTS /usr/include/${item})
    message(FATAL_ERROR "Tolvex: /usr/include/${item} is missing (install nlohmann-json3-dev and libasio-dev)")
  endif()
  file(CREATE_LINK /usr/include/${item} ${TOLVEX_HOST_HEADERS}/${item} SYMBOLIC)
endforeach()

function(tolvex_interface name)
  cmake_parse_arguments(ARG "" "" "INCLUDE;DEFINE;LINK" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  if(ARG_INCLUDE)
    target_include_directories(${name} SYSTEM INTERFACE ${ARG_INCLUDE})
  endif()
  target_compile_definitions(${name} INTERFACE ${ARG_DEFINE})
  target_link_libraries(${name} INTERFACE ${ARG_LINK})
endfunction()

# fmt is a library here as on Linux: header-only, every source would compile its formatting code.
tolvex_interface(fmt::fmt INCLUDE ${TOLVEX_DEP_fmtlib}/include LINK ${TOLVEX_DEP_fmtlib}/lib/libfmt.a)
tolvex_interface(nlohmann_json::nlohmann_json INCLUDE ${TOLVEX_HOST_HEADERS})
tolvex_interface(Threads::Threads)
tolvex_interface(ZLIB::ZLIB INCLUDE /usr/${TOLVEX_MINGW_TRIPLE}/include LINK /usr/${TOLVEX_MINGW_TRIPLE}/lib/libz.a)
tolvex_interface(CURL::libcurl INCLUDE ${TOLVEX_DEP_curl}/include DEFINE CURL_STATICLIB
  LINK ${TOLVEX_DEP_curl}/lib/libcurl.a ${TOLVEX_DEP_nghttp2}/lib/libnghttp2.a ZLIB::ZLIB
       ws2_32 crypt32 secur32 bcrypt advapi32 iphlpapi)
tolvex_interface(LibArchive::LibArchive INCLUDE ${TOLVEX_DEP_libarchive}/include DEFINE LIBARCHIVE_STATIC
  LINK ${TOLVEX_DEP_libarchive}/lib/libarchive.a ZLIB::ZLIB bcrypt)
tolvex_interface(PkgConfig::SODIUM INCLUDE ${TOLVEX_DEP_libsodium}/include DEFINE SODIUM_STATIC
  LINK ${TOLVEX_DEP_libsodium}/lib/libsodium.a advapi32)
tolvex_interface(PkgConfig::BROTLI INCLUDE ${TOLVEX_DEP_brotli}/include
  LINK ${TOLVEX_DEP_brotli}/lib/libbrotlidec.a ${TOLVEX_DEP_brotli}/lib/libbrotlicommon.a)
# The test host and the tests' fakes serve plain HTTP on loopback with cpp-httplib, split into its
# declarations and a library as Debian builds it.
tolvex_interface(PkgConfig::TOLVEX_HTTPLIB INCLUDE ${TOLVEX_DEP_cpp-httplib}/include
  LINK ${TOLVEX_DEP_cpp-httplib}/lib/libhttplib.a ws2_32)
# OpenSSL's digests and random bytes are BCrypt's here, ICU's case mapping the system's
# (src/platform/windows/text_case_windows.cpp): the names stay so the shared target lists hold.
tolvex_interface(OpenSSL::Crypto LINK bcrypt)
tolvex_interface(ICU::uc)
tolvex_interface(ICU::i18n)

# Windows 10 is the oldest system the launcher supports; wide-character API throughout.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
# The compiler's runtime (libstdc++, libgcc, winpthreads) is linked in, so a program needs no DLL
# beside it, under wine or on a user's machine. Large sources (the command table) need big objects.
add_link_options(-static)
# The folder listing of the C runtime cannot list a folder whose path passes MAX_PATH characters;
# src/platform/windows/folder_listing_windows.cpp has its own, which the link takes in its place.
add_link_options(-Wl,--undefined=_wopendir)
add_compile_options(-Wa,-mbig-obj)
# Every program carries the long-path-aware manifest (config/windows/tolvex.manifest).
enable_language(RC)
set(TOLVEX_WINDOWS_MANIFEST_RC ${PROJECT_SOURCE_DIR}/config/windows/tolvex.rc)
# The platform layer's Windows calls.
set(TOLVEX_WINDOWS_SYSTEM_LIBS ole32 shell32 uuid crypt32 advapi32 user32 bcrypt ws2_32 dnsapi iphlpapi)
# The POSIX descriptor calls of the core, on the C runtime's wide functions.
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${PROJECT_SOURCE_DIR}/src/platform/windows/posix_compat.hpp>")
# Build-machine tools and files the build runs or reads (the companion's Gson) are found outside
# the mingw tree.
if(NOT TOLVEX_GSON_JAR AND EXISTS /usr/share/java/gson.jar)
  set(TOLVEX_GSON_JAR /usr/share/java/gson.jar CACHE FILEPATH "Gson, which the game carries" FORCE)
endif()
# The Windows programs are built to be tested under wine, where speed matters little: -O1 keeps the
# cross build (the larger part of the Windows test time) short.
set(CMAKE_CXX_FLAGS_RELEASE "-O1 -DNDEBUG" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_RELEASE "-O1 -DNDEBUG" CACHE STRING "" FORCE)
