#!/usr/bin/env python3
"""Ratios of the project's benchmark times to its best peer's, as a Markdown table.

  scripts/bench-ratios.py build/bench/qvx-bench [benchmark options]   run, then print
  scripts/bench-ratios.py results.json [more.json ...]                print saved runs

Rows are paired by name, whichever of two forms they take:
  BM_<Work>_<implementation>[/<arguments>]     (BM_Crc32_qvx/4096)
  <Work>/<implementation>[/<arguments>]        (FAST9/qvx/nonmax:0)
rows of the same work and arguments are compared: the implementations "qvx", "Core" (the
calibration core) and "Mevra" (its smart calibration) are the project, every other one a peer. Rows whose names follow neither form are paired by
bench/ratio-pairs.txt (a project row's name, then its peers' names, arguments matched).
A ratio below 1 means the project is faster. Times are medians when the run has repetitions,
CPU times of the benchmark's thread where both rows run on one thread (on a shared machine they
hold still where real times take in the waits for the core), else real times. The threads
column is the peer's "threads" counter (1 when the row does not set it): the project's rows run
on their caller's thread only. Each run's "processor paths" (the vector kernels' level, as
QVX_CPU_PATH caps it) is printed above the table.
"""
import json
import os
import subprocess
import sys
from collections import defaultdict

PROJECT = ("qvx", "Core", "Mevra")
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


RUN_SETTINGS = ("manual_time", "real_time", "min_time:", "min_warmup_time:", "iterations:", "repeats:")


def row_name(benchmark):
    """a row's name without the run settings Google Benchmark appends (timing, minimum time,
    repetitions), so that rows pair by their work and arguments alone"""
    name = benchmark.get("run_name", benchmark["name"])
    return "/".join(p for p in name.split("/") if not p.startswith(RUN_SETTINGS))


def times(runs, named):
    """(work, arguments) -> {implementation: (CPU time in ns, real time in ns, threads)}"""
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
            unit = scale[b.get("time_unit", "ns")]
            cpu, real = b["cpu_time"] * unit, b["real_time"] * unit
            for work, impl, args in placements(row_name(b), named):
                rows[(work, args)]["qvx" if impl in PROJECT else impl] = (cpu, real, threads)
    return rows


def compared(ours, theirs):
    """the two rows' times to compare: CPU times where both run on one thread, else real times"""
    if ours[2] == 1 and theirs[2] == 1:
        return ours[0], theirs[0], "cpu"
    return ours[1], theirs[1], "real"


def print_paths(runs):
    for run in runs:
        context = run.get("context", {})
        paths = context.get("processor paths")
        name = os.path.basename(context.get("executable", "?"))
        print(f"{name}: processor paths {paths or 'not named'}")
    print()


def human(ns):
    for unit, f in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= f:
            return f"{ns / f:.3g} {unit}"
    return f"{ns:.3g} ns"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    runs = load(sys.argv[1:])
    print_paths(runs)
    rows = times(runs, load_pairs())
    print("| work | arguments | qvx | best peer | peer | threads | time | qvx / peer |")
    print("|---|---|---|---|---|---|---|---|")
    for (work, args), impls in sorted(rows.items()):
        if "qvx" not in impls:
            continue
        peers = {k: v for k, v in impls.items() if k != "qvx"}
        if not peers:
            continue
        best = min(peers, key=lambda k: compared(impls["qvx"], peers[k])[1])
        ours, theirs, kind = compared(impls["qvx"], peers[best])
        print(f"| {work} | {args or '-'} | {human(ours)} | {best} | {human(theirs)} | {peers[best][2]} | "
              f"{kind} | {ours / theirs:.2f} |")


if __name__ == "__main__":
    main()
