#!/bin/bash
# Runs every fuzz target of a fuzz build for a bounded time, seeded from fuzz/seeds/<target>.
set -euo pipefail
build=$1; seconds=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
list=$build/fuzz_targets.txt
[ -s "$list" ] || { echo "no fuzz targets"; exit 0; }
while read -r t; do
  [ -n "$t" ] || continue
  corpus=$build/corpus/$t
  mkdir -p "$corpus"
  seeds=()
  [ -d "$root/fuzz/seeds/$t" ] && seeds=("$root/fuzz/seeds/$t")
  echo "== fuzz $t (${seconds}s)"
  "$build/fuzz/$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
     -print_final_stats=1 -artifact_prefix="$build/fuzz-$t-" "$corpus" "${seeds[@]}" > "$build/fuzz-$t.log" 2>&1 || {
       tail -60 "$build/fuzz-$t.log"; echo "fuzz target $t failed"; exit 1; }
  grep -E "stat::number_of_executed_units|Done" "$build/fuzz-$t.log" | head -2 || true
done < "$list"
