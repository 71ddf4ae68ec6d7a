#!/bin/bash
# Runs every fuzz target of a fuzz build for a bounded time, seeded from fuzz/seeds/<target>.
# Targets run side by side, at least eight at once (more on machines with more cores; FUZZ_JOBS
# overrides): each run is bounded by wall time, so on a small machine they share its cores rather
# than wait in line. Each keeps its own log, and the first failing target's log is shown.
set -euo pipefail
build=$1; seconds=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
list=$build/fuzz_targets.txt
cores=$(nproc)
jobs=${FUZZ_JOBS:-$((cores > 8 ? cores : 8))}
[ -s "$list" ] || { echo "no fuzz targets"; exit 0; }

run_one() {
  local t=$1 build=$2 seconds=$3 root=$4
  local corpus=$build/corpus/$t
  mkdir -p "$corpus"
  local seeds=()
  [ -d "$root/fuzz/seeds/$t" ] && seeds=("$root/fuzz/seeds/$t")
  if "$build/fuzz/$t" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10 \
       -print_final_stats=1 -artifact_prefix="$build/fuzz-$t-" "$corpus" "${seeds[@]}" > "$build/fuzz-$t.log" 2>&1; then
    echo "== fuzz $t (${seconds}s): $(grep -E 'stat::number_of_executed_units' "$build/fuzz-$t.log" | head -1)"
  else
    echo "== fuzz $t FAILED"
    return 1
  fi
}
export -f run_one

status=0
grep -v '^$' "$list" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$build" "$seconds" "$root" || status=$?
if [ "$status" -ne 0 ]; then
  for log in "$build"/fuzz-*.log; do
    t=$(basename "$log" .log); t=${t#fuzz-}
    if ls "$build"/fuzz-"$t"-crash-* "$build"/fuzz-"$t"-leak-* "$build"/fuzz-"$t"-timeout-* "$build"/fuzz-"$t"-oom-* >/dev/null 2>&1 \
       || ! grep -q 'Done [0-9]* runs' "$log"; then
      echo "---- $log"; tail -60 "$log"
    fi
  done
  echo "a fuzz target failed"
  exit 1
fi
