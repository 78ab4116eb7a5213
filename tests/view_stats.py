#!/usr/bin/env python3
"""view_stats.py EXE: `vellobrin stats` as a process on a capture of the
simulated board: the documented amplitudes, RMS and frequencies of its four
signals, the same numbers as numpy computes from the same file, a range in
seconds and in rows, the CSV and text forms, and the refused options with
their status."""
import csv
import io
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

EXE = sys.argv[1]
failures = []


def run(*args):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    return subprocess.run([EXE, *args], capture_output=True, text=True, env=env, timeout=60)


def check(what, ok, detail=""):
    print(("ok: " if ok else "FAIL: ") + what + ("" if ok else " " + str(detail)))
    if not ok:
        failures.append(what)


def close(a, b, tol):
    return a is not None and b is not None and abs(a - b) <= tol


def numpy_stats(column):
    """The same statistics the same way, from the file's values as float32."""
    mn, mx = column.min(), column.max()
    mid = (float(mn) + float(mx)) / 2
    band = (float(mx) - float(mn)) / 10
    lo, hi = np.float32(mid - band), np.float32(mid + band)
    side = np.where(column > hi, 1, np.where(column < lo, -1, 0))
    idx = np.flatnonzero(side)
    s = side[idx]
    rises = idx[1:][(s[1:] == 1) & (s[:-1] == -1)]
    cycles = (len(rises) - 1) / (rises[-1] - rises[0]) if len(rises) >= 2 else None
    return {
        "min": float(mn), "max": float(mx),
        "mean": float(column.mean(dtype=np.float64)),
        "rms": float(np.sqrt(np.mean(np.square(column, dtype=np.float64)))),
        "cycles_per_row": cycles,
    }


work = tempfile.mkdtemp()
try:
    data = os.path.join(work, "run.csv")
    taken = run("capture", "--device", "AIO000", "--channels", "0,1,2,3", "--interval", "1",
                "--count", "40000", "--output", data, "--quiet")
    check("capture", taken.returncode == 0, taken.stderr)

    out = run("stats", data, "--format", "json")
    check("stats --format json", out.returncode == 0 and out.stderr == "", out.stderr)
    stats = json.loads(out.stdout)
    check("unit and rows", stats["unit"] == "s" and stats["end_row"] == 40000, stats)
    by_name = {c["name"]: c for c in stats["channels"]}
    # The board's signals as its README gives them, at 1 µs.
    documented = {
        "CH0": (-8, 8, 0, 8 / math.sqrt(2), 1000.0),
        "CH1": (-8, 8, 0, 8 / math.sqrt(3), 1000.0),
        "CH2": (-5, 5, 0, 5, 1000.0),
        "CH3": (-10, 9.999, -0.0005, 10 / math.sqrt(3), 50.0),
    }
    for name, (mn, mx, mean, rms, hz) in documented.items():
        c = by_name[name]
        check(f"{name} documented", close(c["min"], mn, 1e-9) and close(c["max"], mx, 1e-9)
              and close(c["peak_to_peak"], mx - mn, 1e-6) and close(c["mean"], mean, 1e-4)
              and close(c["rms"], rms, 2e-3) and close(c["frequency_hz"], hz, hz * 1e-9)
              and close(c["period_s"], 1 / hz, 1e-12), c)

    values = np.loadtxt(data, delimiter=",", skiprows=1, usecols=(0, 1, 2, 3), dtype=np.float32)
    for i, name in enumerate(["CH0", "CH1", "CH2", "CH3"]):
        ref = numpy_stats(values[:, i])
        c = by_name[name]
        check(f"{name} against numpy",
              np.float32(c["min"]) == np.float32(ref["min"])
              and np.float32(c["max"]) == np.float32(ref["max"])
              and close(c["mean"], ref["mean"], 1e-9) and close(c["rms"], ref["rms"], 1e-9)
              and close(c["frequency_hz"] * 1e-6, ref["cycles_per_row"], 1e-15), (c, ref))

    # A range in seconds: [1 ms, 3.5 ms) is rows 1000 to 3499.
    out = run("stats", data, "--channels", "CH1,0", "--from", "1ms", "--to", "3500us",
              "--format", "json")
    part = json.loads(out.stdout)
    ref = numpy_stats(values[1000:3500, 1])
    check("a range in seconds", part["first_row"] == 1000 and part["end_row"] == 3500
          and [c["name"] for c in part["channels"]] == ["CH0", "CH1"]
          and part["channels"][1]["rows"] == 2500
          and close(part["channels"][1]["rms"], ref["rms"], 1e-9), part)

    out = run("stats", data, "--format", "csv", "--channels", "2")
    rows = list(csv.DictReader(io.StringIO(out.stdout)))
    check("csv", len(rows) == 1 and rows[0]["channel"] == "CH2" and rows[0]["rms_v"] == "5"
          and math.isclose(float(rows[0]["frequency_hz"]), 1000.0, rel_tol=1e-12), out.stdout)

    out = run("stats", data)
    check("text", out.returncode == 0 and "5.657 V" in out.stdout and "1.000 kHz" in out.stdout
          and "50.00 Hz" in out.stdout, out.stdout)

    # Without the record, rows: the frequency is cycles per row.
    bare = os.path.join(work, "bare.csv")
    shutil.copy(data, bare)
    out = run("stats", bare, "--from", "100", "--to", "2100", "--format", "json")
    part = json.loads(out.stdout)
    c0 = part["channels"][0]
    check("rows without the record", part["unit"] == "row" and c0["rows"] == 2000
          and close(c0["period_rows"], 1000.0, 1e-9) and "frequency_hz" not in c0, part)

    for args, status, message in [
        (["--format", "xml"], 2, '--format "xml": expected text, csv or json'),
        (["--channels", "9"], 2, 'no channel "9"'),
        (["--from", "1s", "--to", "0.5s"], 2, "hold no rows"),
        (["--from", "soon"], 2, "--from soon: expected seconds"),
        (["--output", "x"], 2, "unknown option --output"),
    ]:
        out = run("stats", data, *args)
        check(f"stats {' '.join(args)}", out.returncode == status and message in out.stderr
              and out.stdout == "", (out.returncode, out.stderr))
    out = run("stats", os.path.join(work, "missing.csv"))
    check("a missing file", out.returncode == 6, out.stderr)
    out = run("stats", "--help")
    check("--help", out.returncode == 0 and "Exit status:" in out.stdout, out.stdout)
finally:
    shutil.rmtree(work)

sys.exit(1 if failures else 0)
