#!/usr/bin/env bash
# Runs a command while CPU hogs keep the load at four times the processors (TOLVEX_HOGS overrides
# the count), and prints the load average once a minute beside it. The hogs end with the command,
# whose exit status this script returns. For the check that the tests hold on a busy machine, e.g.
# every launch test 200 times over:
#   scripts/under-load.sh ctest --test-dir build -L '^launch$' -j16 --repeat until-fail:200
set -uo pipefail
[ "$#" -gt 0 ] || { echo "usage: scripts/under-load.sh <command> [arguments...]" >&2; exit 2; }
hogs="${TOLVEX_HOGS:-$(( 4 * $(nproc) ))}"
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; }
trap cleanup EXIT INT TERM
for _ in $(seq 1 "$hogs"); do sh -c 'while :; do :; done' & pids+=($!); done
( while :; do echo "under-load.sh: $(date +%T) load $(cut -d' ' -f1-3 /proc/loadavg)" >&2; sleep 60; done ) &
pids+=($!)
echo "under-load.sh: $hogs hogs on $(nproc) processors" >&2
"$@"
