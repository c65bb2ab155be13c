#!/usr/bin/env bash
# Starts tolvex-test-host.exe under wine with the harness's arguments, for the browser tests of the
# Windows core (scripts/test-windows.sh sets the prefix and names the program and wine).
exec "${TOLVEX_WINE:-/usr/lib/wine/wine64}" "${TOLVEX_WINDOWS_TEST_HOST_EXE:?}" "$@"
