#!/bin/bash
# Times the stages of `make test`.
#   test-stage.sh <log> <stage> <command>...  runs the command and appends one line to <log>:
#                                            stage, start and end (epoch seconds), exit status,
#                                            and the CPU seconds (user, system) of the command
#   test-stage.sh --report <log>             prints the stages recorded, one row each (the lines
#                                            of one stage add up)
# The command's exit status is passed on, so a failing stage still stops the run.
set -uo pipefail

report() {
  local log=$1
  [ -s "$log" ] || { echo "no test stages recorded"; return 0; }
  # lines of one stage (its configure and build steps) add up to one row
  awk -F'\t' '
    function mmss(s) { return sprintf("%d:%02d", int(s / 60), s % 60) }
    {
      if (!($1 in wall)) order[n++] = $1
      wall[$1] += $3 - $2; user[$1] += $5; sys[$1] += $6
      if ($4 != 0 && !($1 in failed)) failed[$1] = $4
    }
    END {
      printf "\n%-14s %8s %10s %10s  %s\n", "stage", "wall", "user CPU", "sys CPU", "result"
      for (i = 0; i < n; i++) {
        s = order[i]; tw += wall[s]; tu += user[s]; ts += sys[s]
        printf "%-14s %8s %10s %10s  %s\n", s, mmss(wall[s]), mmss(user[s]), mmss(sys[s]),
          (s in failed ? "FAILED (" failed[s] ")" : "ok")
      }
      printf "%-14s %8s %10s %10s\n", "total", mmss(tw), mmss(tu), mmss(ts)
    }' "$log"
}

if [ "${1:-}" = "--report" ]; then
  report "$2"
  exit 0
fi

log=$1 stage=$2
shift 2
mkdir -p "$(dirname "$log")"
start=$(date +%s)
"$@"
status=$?
end=$(date +%s)
# the second line of `times` is the CPU time of this shell's finished children, the command's;
# it is read in this shell (a subshell would report its own, empty, children)
times_out=$(mktemp)
times > "$times_out"
read -r user sys < <(sed -n 2p "$times_out")
rm -f "$times_out"
seconds() { awk -v t="$1" 'BEGIN { split(t, p, "m"); sub("s", "", p[2]); printf "%.0f", p[1] * 60 + p[2] }'; }
printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$stage" "$start" "$end" "$status" "$(seconds "$user")" "$(seconds "$sys")" >> "$log"
exit $status
