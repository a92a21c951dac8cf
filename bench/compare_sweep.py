"""Runs nmap and the sweep benchmark alternately on the lab's off-link /24 and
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
    binary, runs = sys.argv[1], int(sys.argv[2])
    nmap, sweep = [], []
    for _ in range(runs):
        nmap.append(run_nmap())
        sweep.append(run_sweep(binary))
    nmap_wall = statistics.median(w for w, _ in nmap)
    nmap_cpu = statistics.median(c for _, c in nmap)
    wall = statistics.median(w for w, _, _ in sweep)
    cpu = statistics.median(c for _, c, _ in sweep)
    probes = sweep[0][2]
    print(f"median of {runs} runs, {RANGE}: 255 addresses refuse, one device answers")
    print(f"{'':24}{'wall ms':>10}{'CPU ms':>10}")
    print(f"{'nmap dns-service-disc.':24}{nmap_wall * 1e3:10.1f}{nmap_cpu * 1e3:10.1f}")
    print(f"{'sweep':24}{wall * 1e3:10.1f}{cpu * 1e3:10.1f}")
    print(f"sweep / nmap (wall): {wall / nmap_wall:.3f}")
    print(f"sweep CPU per probe: {cpu / probes * 1e6:.1f} us over {probes:.0f} probes")


main()
