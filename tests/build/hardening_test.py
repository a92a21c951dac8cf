"""The shipped program is hardened as Debian builds its packages, read from
the binary itself (readelf): a position-independent executable, relocations
read-only after start-up and bound at once (full RELRO), the stack protector,
fortified libc calls, and CET where the compiler offers it: the program's
code begins its functions with ENDBR64, and the binary carries the IBT and
SHSTK property note where the system's start files are marked too (the
linker keeps the note only when every object has it; Debian 12's glibc start
files do not, so no program linked there has it, Debian's own included).

  hardening_test.py PROGRAM [--cet] [--cet-note]
"""

import argparse
import re
import subprocess
import sys


def readelf(*args):
    done = subprocess.run(
        ["readelf", "-W", *args], capture_output=True, text=True, check=True, timeout=60
    )
    return done.stdout


def problems(program, cet, cet_note):
    found = []
    header = readelf("-h", program)
    if not re.search(r"Type:\s+DYN\b", header):
        found.append("not a position-independent executable (ELF type is not DYN)")

    dynamic = readelf("-d", program)
    if not re.search(r"\(FLAGS\)\s+.*\bBIND_NOW\b", dynamic):
        found.append("no BIND_NOW in FLAGS (link with -z now)")
    if not re.search(r"\(FLAGS_1\)\s+.*\bNOW\b", dynamic):
        found.append("no NOW in FLAGS_1 (link with -z now)")
    if not re.search(r"\(FLAGS_1\)\s+.*\bPIE\b", dynamic):
        found.append("no PIE in FLAGS_1")

    if not re.search(r"^\s*GNU_RELRO\b", readelf("-l", program), re.M):
        found.append("no GNU_RELRO segment (link with -z relro)")

    # "Num: Value Size Type Bind Vis Ndx Name[@version] [(n)]": the eighth column.
    symbols = set()
    for line in readelf("--dyn-syms", program).splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[0].endswith(":"):
            symbols.add(fields[7].split("@")[0])
    if "__stack_chk_fail" not in symbols:
        found.append("no __stack_chk_fail: the stack protector is off")
    fortified = sorted(s for s in symbols if re.fullmatch(r"__\w+_chk", s) and s != "__stack_chk_fail")
    if not fortified:
        found.append("no fortified (__*_chk) libc calls: _FORTIFY_SOURCE is off")

    if cet:
        done = subprocess.run(
            ["objdump", "-d", "--disassemble=main", program],
            capture_output=True, text=True, check=True, timeout=60,
        )
        first = re.search(r"^\s+[0-9a-f]+:\s+(?:[0-9a-f]{2} )+\s*(\S+)", done.stdout, re.M)
        if not first or first.group(1) != "endbr64":
            found.append("main does not begin with endbr64 (-fcf-protection)")
    if cet_note:
        notes = readelf("-n", program)
        feature = re.search(r"x86 feature: (.*)", notes)
        names = feature.group(1) if feature else ""
        for wanted in ("IBT", "SHSTK"):
            if wanted not in names:
                found.append(f"no {wanted} in the GNU property note (-fcf-protection)")
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--cet", action="store_true", help="the compiler offers -fcf-protection")
    parser.add_argument("--cet-note", action="store_true", help="the start files carry the note")
    args = parser.parse_args()
    found = problems(args.program, args.cet, args.cet_note)
    for problem in found:
        print(f"FAIL: {args.program}: {problem}")
    if not found:
        print(f"ok: {args.program} is hardened")
    sys.exit(1 if found else 0)


if __name__ == "__main__":
    main()
