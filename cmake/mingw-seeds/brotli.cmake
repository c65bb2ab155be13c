# The configure-check results of brotli 1.0.9-2 cross-built for Windows, recorded by
# TOLVEX_MINGW_RECORD_SEEDS=1 scripts/build-windows-deps.sh; used only for the key below.
# key: brotli=1.0.9-2 arguments=34f3e66ce7ec binutils-mingw-w64-x86-64=2.40-2+10.4 cmake=3.25.1-1 g++-mingw-w64-x86-64-posix=12.2.0-14+deb12u1+25.2+b1 gcc-mingw-w64-x86-64-posix=12.2.0-14+deb12u1+25.2+b1 libz-mingw-w64-dev=1.2.13+dfsg-1 mingw-w64-x86-64-dev=10.0.0-3 toolchain-file=6ece6edbd9af
set(BROTLI_EMSCRIPTEN "" CACHE INTERNAL "")
set(LOG2_RES "1" CACHE INTERNAL "")
