#!/usr/bin/env python3
"""Ratios of the project's benchmark times to its best peer's, as a Markdown table.

  scripts/bench-ratios.py build/bench/qvx-bench [benchmark options]   run, then print
  scripts/bench-ratios.py results.json                                print a saved run

Benchmarks named BM_<Work>_<implementation>[/<arguments>] with the same work and arguments
are compared: the implementation "qvx" is the project, every other one a peer. A ratio
below 1 means the project is faster. Times are medians when the run has repetitions.
"""
import json
import subprocess
import sys
from collections import defaultdict


def load(argv):
    if argv[0].endswith(".json"):
        with open(argv[0]) as f:
            return json.load(f)
    cmd = [argv[0], "--benchmark_format=json"] + argv[1:]
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout
    return json.loads(out)


def times(run):
    """(work, arguments) -> {implementation: real time in ns}"""
    rows = defaultdict(dict)
    have_medians = any(b.get("aggregate_name") == "median" for b in run["benchmarks"])
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    for b in run["benchmarks"]:
        if b.get("error_occurred"):
            continue
        if have_medians and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        head, _, args = name.partition("/")
        if not head.startswith("BM_") or "_" not in head[3:]:
            continue
        work, _, impl = head[3:].rpartition("_")
        rows[(work, args)][impl] = b["real_time"] * scale[b.get("time_unit", "ns")]
    return rows


def human(ns):
    for unit, f in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= f:
            return f"{ns / f:.3g} {unit}"
    return f"{ns:.3g} ns"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    rows = times(load(sys.argv[1:]))
    print("| work | arguments | qvx | best peer | peer | qvx / peer |")
    print("|---|---|---|---|---|---|")
    for (work, args), impls in sorted(rows.items()):
        if "qvx" not in impls:
            continue
        peers = {k: v for k, v in impls.items() if k != "qvx"}
        if not peers:
            continue
        best = min(peers, key=peers.get)
        ratio = impls["qvx"] / peers[best]
        print(f"| {work} | {args or '-'} | {human(impls['qvx'])} | {best} | {human(peers[best])} | {ratio:.2f} |")


if __name__ == "__main__":
    main()
