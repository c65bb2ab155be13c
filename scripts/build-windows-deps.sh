#!/usr/bin/env bash
# Cross-builds the libraries the Windows build needs and Debian does not package for mingw-w64, from
# Debian's own source packages at pinned versions, into a cache folder outside the repository:
#   ${TOLVEX_MINGW_CACHE:-~/.cache/tolvex-mingw}/<package>-<version>/   (include/, lib/)
# A folder that holds its ".built" stamp is reused as it is, so only a cold cache builds anything.
# Only the static libraries are built: no programs, documentation or tests of the libraries. The
# packages are built in three lanes side by side: nghttp2 then curl (which links it), libarchive,
# and the small ones one after another; each lane's compile step has all the jobs. A configure step is seeded with the check results recorded for the same
# source, recipe and toolchain (cmake/mingw-seeds/, see seed_key below), so a cold cache does not
# run the hundreds of checks again.
# Prints the cache folder's path on its last line (scripts/test-windows.sh passes it to CMake).
set -euo pipefail
cd "$(dirname "$0")/.."

# Pinned source versions (bookworm and bookworm-security). Change a version here to move to another.
declare -A versions=(
  [nghttp2]=1.52.0-1+deb12u3
  [curl]=7.88.1-10+deb12u15
  [libarchive]=3.6.2-1+deb12u5
  [libsodium]=1.0.18-1+deb12u1
  [brotli]=1.0.9-2
  [cpp-httplib]=0.11.4+ds-1+deb12u1
  [fmtlib]=9.1.0+ds1-2
)
order=(nghttp2 curl libarchive libsodium brotli cpp-httplib fmtlib)
# The recipe of a package's build below: raised when the build itself changes (not the source), so
# a cache built by the earlier recipe is left alone and the new one is built beside it.
declare -A recipes=(
  [nghttp2]=2
  [curl]=3
  [cpp-httplib]=2
)

cache="${TOLVEX_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tolvex-mingw}"
triple=x86_64-w64-mingw32
jobs="${TOLVEX_BUILD_JOBS:-$(nproc)}"
toolchain="$PWD/cmake/mingw-w64-x86_64.cmake"
mkdir -p "$cache"

dir_of() { echo "$cache/$1-${versions[$1]}${recipes[$1]:+-r${recipes[$1]}}"; }

# deps.cmake names the folder of each pinned library for the Windows build (cmake/windows.cmake).
write_deps() {
  local f="$cache/deps.cmake.tmp"
  : >"$f"
  for p in "${order[@]}"; do echo "set(TOLVEX_DEP_$p \"$(dir_of "$p")\")" >>"$f"; done
  mv "$f" "$cache/deps.cmake"
}

all_built=1
for p in "${order[@]}"; do [ -e "$(dir_of "$p")/.built" ] || all_built=0; done
if [ "$all_built" = 1 ]; then
  write_deps
  echo "$cache"
  exit 0
fi

# apt-get source needs deb-src entries; the set-up adds them once, for Debian's own mirrors.
src_list=/etc/apt/sources.list.d/tolvex-deb-src.sources
if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO tee "$src_list" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  $SUDO apt-get update -qq
fi

work="$(mktemp -d "$cache/work-XXXXXX")"
trap 'rm -rf "$work"' EXIT
# The check results of a configure step follow from the source, the step's CMake arguments and the
# toolchain: the seed of a package is used only when its key, made of all three, is the one it was
# recorded with. TOLVEX_MINGW_RECORD_SEEDS=1 runs every check and writes the seeds again.
seeds="$PWD/cmake/mingw-seeds"
toolchain_id="$(dpkg-query -W -f='${Package}=${Version} ' cmake gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix \
  mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 libz-mingw-w64-dev 2>/dev/null || true)"
toolchain_id+="toolchain-file=$(sha1sum <"$toolchain" | cut -c1-12)"
# seed_key PACKAGE CMAKE-ARGS...: the arguments with this machine's folders taken out.
seed_key() {
  local p="$1"; shift
  local args; args="$(printf '%s\n' "$@")"
  args="${args//"$cache"/<cache>}"
  args="${args//"$PWD"/<repository>}"
  echo "$p=${versions[$p]} arguments=$(sha1sum <<<"$args" | cut -c1-12) $toolchain_id"
}
# record_seed PACKAGE KEY: keeps the check results of a configure step that ran them all: the cache's
# internal entries that hold no path (the project's own internal entries are set again anyway).
record_seed() {
  local p="$1" key="$2" f="$seeds/$1.cmake"
  mkdir -p "$seeds"
  {
    echo "# The configure-check results of $p ${versions[$p]} cross-built for Windows, recorded by"
    echo "# TOLVEX_MINGW_RECORD_SEEDS=1 scripts/build-windows-deps.sh; used only for the key below."
    echo "# key: $key"
    grep -E '^[A-Za-z_][A-Za-z0-9_]*:INTERNAL=' "$work/$p-build/CMakeCache.txt" |
      grep -vE '^(CMAKE_(CACHE|COMMAND|CPACK|CTEST|EDIT|EXECUTABLE|EXTRA|GENERATOR|HOME|INSTALL|NUMBER|PLATFORM|ROOT|UNAME|RANLIB|STRIP|ADDR2LINE|AR|DLLTOOL|LINKER|MAKE|NM|OBJ|READELF|RC|ASM|C_|CXX_)|FIND_PACKAGE_MESSAGE_DETAILS_|PC_|pkgcfg_lib_|_)' |
      grep -vE '^[^=]*-(ADVANCED|STRINGS|MODIFIED):' | grep -v '=.*/' |
      sed -E 's/^([^:]*):INTERNAL=(.*)$/set(\1 "\2" CACHE INTERNAL "")/'
  } >"$f.tmp"
  mv "$f.tmp" "$f"
}

# fetch PACKAGE: unpacks the pinned source package (with Debian's patches) and prints its folder.
fetch() {
  local p="$1" d="$work/$1"
  mkdir -p "$d"
  # The version is asked for by number, else by release (apt may look for an older version in the
  # security pool, where it is not); either way the unpacked .dsc must be the pinned one.
  (cd "$d" && apt-get source -qq --download-only "$p=${versions[$p]}" >/dev/null 2>&1) ||
    (cd "$d" && rm -f ./* && apt-get source -qq --download-only "$p/bookworm" >/dev/null 2>&1) || true
  if [ ! -e "$d/${p}_${versions[$p]}.dsc" ]; then
    echo "Tolvex: apt-get source $p=${versions[$p]} failed (is the version still on the mirror?)" >&2
    exit 1
  fi
  (cd "$d" && dpkg-source --no-check -x ./*.dsc src >/dev/null 2>&1)
  echo "$d/src"
}

# cmake_lib PACKAGE SOURCE [CMAKE ARGS...]: configures a static Release build installed into the
# package's cache folder, seeded where a seed fits.
cmake_lib() {
  local p="$1" s="$2"; shift 2
  local args=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX="$(dir_of "$p")" -DBUILD_SHARED_LIBS=OFF -DTOLVEX_NO_WINE=ON
    -DCMAKE_POSITION_INDEPENDENT_CODE=OFF -DZLIB_LIBRARY="/usr/$triple/lib/libz.a"
    -DZLIB_INCLUDE_DIR="/usr/$triple/include" "$@")
  local key; key="$(seed_key "$p" "${args[@]}")"
  local seed=() how="every check run"
  if [ -z "${TOLVEX_MINGW_RECORD_SEEDS:-}" ] && [ -e "$seeds/$p.cmake" ] &&
     [ "$(sed -n 's/^# key: //p' "$seeds/$p.cmake")" = "$key" ]; then
    seed=(-C "$seeds/$p.cmake")
    how="seeded"
  fi
  local start; start=$(date +%s)
  cmake "${seed[@]}" -S "$s" -B "$work/$p-build" "${args[@]}" >"$work/$p.log" 2>&1 \
    || { tail -40 "$work/$p.log" >&2; exit 1; }
  echo "Tolvex: configured $p in $(( $(date +%s) - start )) s ($how)" >&2
  [ "$how" = seeded ] || [ -z "${TOLVEX_MINGW_RECORD_SEEDS:-}" ] || record_seed "$p" "$key"
}

# cmake_targets PACKAGE TARGET...: builds only these targets.
cmake_targets() {
  local p="$1"; shift
  cmake --build "$work/$p-build" -j "$jobs" --target "$@" >>"$work/$p.log" 2>&1 \
    || { tail -40 "$work/$p.log" >&2; exit 1; }
}

stamp() { date -u +%FT%TZ >"$(dir_of "$1")/.built"; }

build_nghttp2() {
  local s; s="$(fetch nghttp2)"
  # mingw has both clock_gettime and GetTickCount64, and this version's clock reader then calls a
  # fallback it left out; with clock_gettime not looked for it uses GetTickCount64.
  cmake_lib nghttp2 "$s" -DHAVE_CLOCK_GETTIME=0 -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF \
    -DENABLE_DOC=OFF -DENABLE_EXAMPLES=OFF -DENABLE_FAILMALLOC=OFF -DENABLE_APP=OFF -DENABLE_HPACK_TOOLS=OFF \
    -DENABLE_PYTHON_BINDINGS=OFF -DWITH_JEMALLOC=OFF -DWITH_LIBXML2=OFF
  cmake_targets nghttp2 nghttp2_static
  local out; out="$(dir_of nghttp2)"
  mkdir -p "$out/lib" "$out/include/nghttp2"
  cp "$work/nghttp2-build/lib/libnghttp2.a" "$out/lib/"
  cp "$s"/lib/includes/nghttp2/nghttp2.h "$work/nghttp2-build/lib/includes/nghttp2/nghttp2ver.h" "$out/include/nghttp2/"
  stamp nghttp2
}

build_curl() {
  local s; s="$(fetch curl)"
  local ng; ng="$(dir_of nghttp2)"
  # Schannel for TLS (Windows' own certificate store; CURLOPT_CAINFO still reads a PEM bundle),
  # nghttp2 for HTTP/2 (its static library: NGHTTP2_STATICLIB, else curl calls it through DLL
  # imports), zlib for compressed bodies; every protocol but HTTP(S) left out. No default CA bundle
  # or folder: curl's configure step would write the build machine's Linux paths into the library
  # (curl ignores them with Schannel, which asks Windows' store when no bundle is set).
  cmake_lib curl "$s" -DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DBUILD_LIBCURL_DOCS=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DUSE_NGHTTP2=ON \
    -DNGHTTP2_INCLUDE_DIR="$ng/include" -DNGHTTP2_LIBRARY="$ng/lib/libnghttp2.a" \
    -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DENABLE_UNIX_SOCKETS=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
    -DHTTP_ONLY=ON -DCURL_DISABLE_ALTSVC=OFF -DENABLE_THREADED_RESOLVER=ON -DCMAKE_USE_GSSAPI=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  cmake_targets curl libcurl
  local out; out="$(dir_of curl)"
  mkdir -p "$out/lib" "$out/include"
  cp "$(find "$work/curl-build/lib" -name 'libcurl*.a' | head -1)" "$out/lib/libcurl.a"
  cp -r "$s/include/curl" "$out/include/"
  stamp curl
}

build_libarchive() {
  local s; s="$(fetch libarchive)"
  # Only the reader and writer on zlib (zip with Deflate); no other codec, no programs, no tests.
  # Debian's mingw zlib is built without ZLIB_WINAPI; saying so spares a check that would have to
  # run a Windows program during the configure step.
  cmake_lib libarchive "$s" -DENABLE_ZLIB=ON -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF \
    -DENABLE_LZMA=OFF -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LIBB2=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_PCRE2POSIX=OFF \
    -DENABLE_CNG=ON -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_ACL=OFF \
    -DENABLE_XATTR=OFF -DENABLE_ICONV=OFF -DENABLE_COVERAGE=OFF -DENABLE_INSTALL=OFF -DENABLE_WERROR=OFF \
    -DZLIB_WINAPI=OFF -DZLIB_WINAPI_WITH_LIB="/usr/$triple/lib/libz.a" -DZLIB_WINAPI_EXITCODE=1
  cmake_targets libarchive archive_static
  local out; out="$(dir_of libarchive)"
  mkdir -p "$out/lib" "$out/include"
  cp "$(find "$work/libarchive-build" -name 'libarchive*.a' | head -1)" "$out/lib/libarchive.a"
  cp "$s/libarchive/archive.h" "$s/libarchive/archive_entry.h" "$out/include/"
  stamp libarchive
}

# compile_lib PACKAGE LIBRARY FOLDER FLAGS -- SOURCES...: compiles plain sources of FOLDER (C++
# when a name ends in .cc or .cpp) with FLAGS into lib/LIBRARY of the package's cache folder.
compile_lib() {
  local p="$1" library="$2" dir="$3" flags="$4"; shift 5
  local out; out="$(dir_of "$p")"
  local obj="$work/$p-obj"
  mkdir -p "$obj" "$out/lib"
  (cd "$dir" && printf '%s\n' "$@" | xargs -P "$jobs" -I{} sh -c \
    'case "$1" in *.cc|*.cpp) cc="$0-g++-posix";; *) cc="$0-gcc-posix";; esac
     exec "$cc" $2 -c "$1" -o "$3/$(echo "$1" | tr / _ | sed "s/^\._//").o"' \
    "$triple" {} "$flags" "$obj") >"$work/$p.log" 2>&1 || { tail -40 "$work/$p.log" >&2; exit 1; }
  "$triple-ar" rcs "$out/lib/$library" "$obj"/*.o
}

# Debian's libsodium source carries no configure script (Debian regenerates it with autotools); the
# library is plain C, so its sources are compiled directly, with the portable code paths and the
# version header filled in from its template.
build_libsodium() {
  local s; s="$(fetch libsodium)"
  local out; out="$(dir_of libsodium)"
  local lib="$s/src/libsodium"
  mkdir -p "$out/include"
  sed -e 's/@VERSION@/1.0.18/; s/@SODIUM_LIBRARY_VERSION_MAJOR@/10/; s/@SODIUM_LIBRARY_VERSION_MINOR@/3/' \
      -e 's/@SODIUM_LIBRARY_MINIMAL_DEF@//' "$lib/include/sodium/version.h.in" >"$lib/include/sodium/version.h"
  # shellcheck disable=SC2046 # one argument per source file
  compile_lib libsodium libsodium.a "$lib" "-O2 -DSODIUM_STATIC -DCONFIGURED=1 -DNATIVE_LITTLE_ENDIAN=1 -w -Iinclude -Iinclude/sodium" -- \
    $(cd "$lib" && find . -name '*.c' | sort)
  cp -r "$lib/include/sodium.h" "$lib/include/sodium" "$out/include/"
  rm -rf "$out/include/sodium/private"
  stamp libsodium
}

build_brotli() {
  local s; s="$(fetch brotli)"
  cmake_lib brotli "$s" -DBROTLI_DISABLE_TESTS=ON -DBROTLI_BUNDLED_MODE=OFF
  cmake_targets brotli brotlicommon-static brotlidec-static brotlienc-static
  local out; out="$(dir_of brotli)"
  mkdir -p "$out/lib" "$out/include"
  for l in common dec enc; do cp "$work/brotli-build/libbrotli$l-static.a" "$out/lib/libbrotli$l.a"; done
  cp -r "$s/c/include/brotli" "$out/include/"
  stamp brotli
}

# The flags the Windows build compiles with (cmake/windows.cmake), for the C++ libraries whose
# declarations it reads: the same Windows version and wide-character API on both sides.
windows_defines="-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX"

# cpp-httplib is one header; Debian's library package splits it with the source's split.py into
# the declarations and one source file, and so is it here: a test source that includes the header
# then reads the declarations only (the whole header costs every such source seconds of compile
# time). Plain HTTP: the test host and the tests' fakes serve loopback only.
build_cpp-httplib() {
  local s; s="$(fetch cpp-httplib)"
  local out; out="$(dir_of cpp-httplib)"
  mkdir -p "$out/include" "$work/httplib-split"
  python3 "$s/split.py" --out "$work/httplib-split" >/dev/null
  compile_lib cpp-httplib libhttplib.a "$work/httplib-split" "-O1 -std=c++17 $windows_defines -I." -- httplib.cc
  cp "$work/httplib-split/httplib.h" "$out/include/"
  stamp cpp-httplib
}

# fmt as a static library (Debian's fmtlib source, its two sources), as on Linux, where Debian's
# shared library serves: header-only, every source of the Windows build would compile fmt's
# formatting code again.
build_fmtlib() {
  local s; s="$(fetch fmtlib)"
  local out; out="$(dir_of fmtlib)"
  compile_lib fmtlib libfmt.a "$s" "-O2 -std=c++17 $windows_defines -Iinclude" -- src/format.cc src/os.cc
  cp -r "$s/include" "$out/"
  stamp fmtlib
}

# build_in_turn PACKAGE...: builds each package that is not in the cache yet, one after another.
build_in_turn() {
  local p start
  for p in "$@"; do
    [ -e "$(dir_of "$p")/.built" ] && continue
    start=$(date +%s)
    rm -rf "$(dir_of "$p")"
    "build_$p"
    echo "Tolvex: built $p ${versions[$p]} for Windows in $(( $(date +%s) - start )) s" >&2
  done
}

# The lanes (see the top), about equally long: nghttp2 and curl, libarchive, the rest.
groups=("nghttp2 curl" libarchive "cpp-httplib fmtlib libsodium brotli")
pids=()
for g in "${groups[@]}"; do
  # shellcheck disable=SC2086 # a group is a list of package names
  build_in_turn $g &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
if [ "$failed" = 1 ]; then
  echo "Tolvex: a library build failed (its log's end is above)" >&2
  exit 1
fi
write_deps
echo "$cache"
