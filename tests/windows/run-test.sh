#!/usr/bin/env bash
# Runs one Windows test program for ctest: run-test.sh WINE PROGRAM ARGS... Its output goes through
# a file, not ctest's pipe: a process the program started that outlives it (a helper, or wine's
# desktop process when the program brought it up) inherits that output, and ctest would wait for
# the pipe to close until that process ends, long after the program itself.
set -u
wine="$1"
shift
out="$(mktemp "${TMPDIR:-/tmp}/tolvex-wine-test-XXXXXX")"
"$wine" "$@" >"$out" 2>&1
status=$?
cat "$out"
rm -f "$out"
exit "$status"
