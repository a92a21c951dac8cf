"""Runs nmap and one or more builds of the sweep benchmark alternately on the lab's off-link /24 and
prints the medians side by side. Called by bench/sweep_vs_nmap.sh inside the
test network."""
import json
import resource
import statistics
import subprocess
import sys
import time

RANGE = "10.98.5.0/24"
NMAP = ["nmap", "-n", "-sU", "-p", "5353", "--script", "dns-service-discovery", RANGE]


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_nmap():
    cpu = children_cpu()
    start = time.monotonic()
    out = subprocess.run(NMAP, check=True, capture_output=True, text=True).stdout
    wall = time.monotonic() - start
    if "Address=10.98.5.7" not in out:
        sys.exit("nmap did not find the Far Sensor:\n" + out)
    return wall, children_cpu() - cpu


def run_sweep(binary):
    # Three sweeps in one process, their median: the first also pays for
    # starting the process's threads, which nmap's own start-up has no share in.
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_repetitions=3",
                          "--benchmark_filter=SweepOfRefusingSlash24"],
                         check=True, capture_output=True, text=True).stdout
    runs = json.loads(out)["benchmarks"]
    for b in runs:
        if "error_message" in b:
            sys.exit(b["error_message"])
    run = [b for b in runs if b.get("aggregate_name") == "median"][0]
    if run["found"] != 1:
        sys.exit(f"the sweep found {run['found']} devices")
    scale = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}[run["time_unit"]]
    return run["real_time"] * scale, run["cpu_time"] * scale, run["probes"]


def main():
    runs, binaries = int(sys.argv[1]), sys.argv[2:]
    nmap, sweeps = [], {b: [] for b in binaries}
    for _ in range(runs):
        nmap.append(run_nmap())
        for b in binaries:
            sweeps[b].append(run_sweep(b))
    nmap_wall = statistics.median(w for w, _ in nmap)
    nmap_cpu = statistics.median(c for _, c in nmap)
    print(f"median of {runs} runs, {RANGE}: 255 addresses refuse, one device answers")
    print(f"{'':40}{'wall ms':>9}{'CPU ms':>9}{'x nmap':>8}{'CPU/probe':>11}")
    print(f"{'nmap dns-service-discovery':40}{nmap_wall * 1e3:9.1f}{nmap_cpu * 1e3:9.1f}")
    for b, got in sweeps.items():
        wall = statistics.median(w for w, _, _ in got)
        cpu = statistics.median(c for _, c, _ in got)
        probes = got[0][2]
        print(f"{b[-40:]:40}{wall * 1e3:9.1f}{cpu * 1e3:9.1f}{wall / nmap_wall:8.3f}"
              f"{cpu / probes * 1e6:8.1f} us  ({probes:.0f} probes)")


main()
