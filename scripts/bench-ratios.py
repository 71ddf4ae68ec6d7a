#!/usr/bin/env python3
"""Ratios of the project's benchmark times to its best peer's, as a Markdown table.

  scripts/bench-ratios.py build/bench/qvx-bench [benchmark options]   run, then print
  scripts/bench-ratios.py results.json [more.json ...]                print saved runs

Rows are paired by name, whichever of two forms they take:
  BM_<Work>_<implementation>[/<arguments>]     (BM_Crc32_qvx/4096)
  <Work>/<implementation>[/<arguments>]        (FAST9/qvx/nonmax:0)
rows of the same work and arguments are compared: the implementations "qvx" and "Core" are the
project, every other one a peer. Rows whose names follow neither form are paired by
bench/ratio-pairs.txt (a project row's name, then its peers' names, arguments matched).
A ratio below 1 means the project is faster. Times are medians when the run has repetitions.
The threads column is the peer's "threads" counter (1 when the row does not set it): the
project's rows run on their caller's thread only.
"""
import json
import os
import subprocess
import sys
from collections import defaultdict

PROJECT = ("qvx", "Core")
PAIRS_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench", "ratio-pairs.txt")


def load(argv):
    if all(a.endswith(".json") for a in argv):
        runs = []
        for path in argv:
            with open(path) as f:
                runs.append(json.load(f))
        return runs
    cmd = [argv[0], "--benchmark_format=json"] + argv[1:]
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout
    return [json.loads(out)]


def load_pairs(path=PAIRS_FILE):
    """row name -> [(work, implementation)] for the rows the naming rule does not pair"""
    named = defaultdict(list)
    if not os.path.exists(path):
        return named
    with open(path) as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if len(words) < 2:
                continue
            work = words[0].removeprefix("BM_").removesuffix("_qvx")
            named[words[0]].append((work, "qvx"))
            for peer in words[1:]:
                named[peer].append((work, peer.removeprefix("BM_")))
    return named


def placements(name, named):
    """[(work, implementation, arguments)] of a row: by the naming rule and by the pairs file"""
    head, _, args = name.partition("/")
    out = [(work, impl, args) for work, impl in named.get(head, [])]
    if head.startswith("BM_") and "_" in head[3:]:
        work, _, impl = head[3:].rpartition("_")
        out.append((work, impl, args))
    elif not head.startswith("BM_") and args:
        impl, _, rest = args.partition("/")
        out.append((head, impl, rest))
    return out


def row_name(benchmark):
    """a row's name without the timing suffix Google Benchmark appends (manual or real time), so
    that a row timed by hand pairs with its peer's"""
    name = benchmark.get("run_name", benchmark["name"])
    for suffix in ("/manual_time", "/real_time"):
        name = name.removesuffix(suffix)
    return name


def times(runs, named):
    """(work, arguments) -> {implementation: (real time in ns, threads)}"""
    rows = defaultdict(dict)
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    for run in runs:
        have_medians = any(b.get("aggregate_name") == "median" for b in run["benchmarks"])
        for b in run["benchmarks"]:
            if b.get("error_occurred"):
                continue
            if have_medians and b.get("aggregate_name") != "median":
                continue
            # a "threads" counter follows the library's own field in the JSON and so wins
            threads = int(b.get("threads", 1))
            ns = b["real_time"] * scale[b.get("time_unit", "ns")]
            for work, impl, args in placements(row_name(b), named):
                rows[(work, args)]["qvx" if impl in PROJECT else impl] = (ns, threads)
    return rows


def human(ns):
    for unit, f in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= f:
            return f"{ns / f:.3g} {unit}"
    return f"{ns:.3g} ns"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    rows = times(load(sys.argv[1:]), load_pairs())
    print("| work | arguments | qvx | best peer | peer | threads | qvx / peer |")
    print("|---|---|---|---|---|---|---|")
    for (work, args), impls in sorted(rows.items()):
        if "qvx" not in impls:
            continue
        peers = {k: v for k, v in impls.items() if k != "qvx"}
        if not peers:
            continue
        best = min(peers, key=lambda k: peers[k][0])
        ours, (theirs, threads) = impls["qvx"][0], peers[best]
        print(f"| {work} | {args or '-'} | {human(ours)} | {best} | {human(theirs)} | {threads} | "
              f"{ours / theirs:.2f} |")


if __name__ == "__main__":
    main()
