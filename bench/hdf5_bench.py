#!/usr/bin/env python3
"""hdf5_bench.py EXE [samples [large small]]: the capture's HDF5 file, each
figure a ratio to a baseline measured in the same run.

(1) samples x 4 at 0.1 us to HDF5 (default 10000000, one second of the
    board): wall time against the board's own time, CPU time (user + system)
    per second of the board, and beside it the CSV capture of the same run;
(2) the file's size against 4 bytes x the values + 1 MiB;
(3) h5py reading the whole /samples against pandas.read_csv of the CSV of the
    same run, both timed inside Python (the imports left out);
(4) `vellobrin plot` of the HDF5 file against `vellobrin plot` of the CSV,
    and `vellobrin convert` of the CSV to HDF5 against that plot of the CSV,
    all as whole processes;
(5) the peak resident memory of HDF5 captures of large x 1 and small x 1
    (default 100000000 and 1000000; the child's VmHWM).
Times are the best of three; files go to the temp folder and are deleted.
"""
import os
import subprocess
import sys
import tempfile
import time

try:
    import h5py
    import pandas
except ImportError:
    # Debian's python3-h5py and python3-pandas belong to its own interpreter.
    system = "/usr/bin/python3"
    if os.path.realpath(sys.executable) != os.path.realpath(system) and os.path.exists(system):
        os.execv(system, [system, *sys.argv])
    print("hdf5_bench: needs h5py and pandas (Debian python3-h5py, python3-pandas)")
    sys.exit(1)

EXE = os.path.abspath(sys.argv[1])
SAMPLES = int(sys.argv[2]) if len(sys.argv) > 2 else 10_000_000
LARGE = int(sys.argv[3]) if len(sys.argv) > 3 else 100_000_000
SMALL = int(sys.argv[4]) if len(sys.argv) > 4 else 1_000_000
INTERVAL_US = 0.1
MIB = 1 << 20


def spawn(*args, watch=False):
    """A whole process: (wall s, user + system s, peak resident KiB when
    watched, else 0)."""
    env = dict(os.environ)
    for var in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(var, None)
    start = time.perf_counter()
    p = subprocess.Popen([EXE, *args], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         env=env)
    # The child's ru_maxrss starts from this process's size at the fork, so
    # its peak is read from its own VmHWM while it runs.
    peak = 0
    while True:
        pid, status, usage = os.wait4(p.pid, os.WNOHANG if watch else 0)
        if pid == p.pid:
            break
        try:
            with open("/proc/%d/status" % p.pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.005)
    wall = time.perf_counter() - start
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("hdf5_bench: %s failed: %s" % (" ".join(args), err))
    return wall, usage.ru_utime + usage.ru_stime, peak


def best(runs, *args):
    results = [spawn(*args) for _ in range(runs)]
    return min(r[0] for r in results), min(r[1] for r in results), max(r[2] for r in results)


def capture(out, count, channels="0,1,2,3"):
    return ["capture", "--device", "AIO000", "--channels", channels, "--interval",
            str(INTERVAL_US), "--count", str(count), "--output", out, "--quiet"]


def timed(read):
    start = time.perf_counter()
    read()
    return time.perf_counter() - start


def main():
    with tempfile.TemporaryDirectory() as folder:
        h5 = os.path.join(folder, "run.h5")
        csv = os.path.join(folder, "run.csv")
        converted = os.path.join(folder, "converted.h5")
        png = os.path.join(folder, "run.png")
        board = SAMPLES * INTERVAL_US * 1e-6

        wall, cpu, _ = best(3, *capture(h5, SAMPLES))
        csv_wall, csv_cpu, _ = best(3, *capture(csv, SAMPLES))
        print("capture %d x 4 at %g us to HDF5: %.3f s wall, board %.3f s: ratio %.3f "
              "(goal <= 1.03)" % (SAMPLES, INTERVAL_US, wall, board, wall / board))
        print("  CPU %.3f s: %.3f s per second of the board (goal <= 0.3); the CSV capture "
              "of the same run %.3f s wall, %.3f s CPU" % (cpu, cpu / board, csv_wall, csv_cpu))

        values = SAMPLES * 4
        size = os.path.getsize(h5)
        print("file size %d bytes against 4 x %d values + 1 MiB = %d: ratio %.4f "
              "(goal <= 1.02); the CSV %.2f bytes a value"
              % (size, values, 4 * values + MIB, size / (4 * values + MIB),
                 os.path.getsize(csv) / values))

        def h5py_read():
            with h5py.File(h5, "r") as f:
                f["samples"][:]

        h5py_s = min(timed(h5py_read) for _ in range(3))
        pandas_s = min(timed(lambda: pandas.read_csv(csv)) for _ in range(3))
        print("h5py whole read %.4f s, pandas.read_csv %.3f s: ratio %.4f (goal <= 0.05)"
              % (h5py_s, pandas_s, h5py_s / pandas_s))

        plot_h5, _, _ = best(3, "plot", h5, "--output", png)
        plot_csv, _, _ = best(3, "plot", csv, "--output", png)
        print("plot of the HDF5 file %.3f s, of the CSV %.3f s: ratio %.3f (goal <= 0.5)"
              % (plot_h5, plot_csv, plot_h5 / plot_csv))
        convert_s, _, convert_kib = best(3, "convert", csv, converted)
        _, _, convert_kib = spawn("convert", csv, converted, watch=True)
        print("convert of the CSV to HDF5 %.3f s (peak %.1f MiB), plot of the CSV %.3f s: "
              "ratio %.3f (goal <= 1.5)"
              % (convert_s, convert_kib / 1024, plot_csv, convert_s / plot_csv))
        for path in (h5, csv, csv + ".json", converted):
            if os.path.exists(path):
                os.unlink(path)

        _, _, large_kib = spawn(*capture(h5, LARGE, "0"), watch=True)
        os.unlink(h5)
        _, _, small_kib = spawn(*capture(h5, SMALL, "0"), watch=True)
        print("peak memory of HDF5 captures: %d x 1 %.1f MiB, %d x 1 %.1f MiB: difference "
              "%.1f MiB (goal <= 8), largest %.1f MiB (goal <= 64)"
              % (LARGE, large_kib / 1024, SMALL, small_kib / 1024,
                 (large_kib - small_kib) / 1024, max(large_kib, small_kib) / 1024))


if __name__ == "__main__":
    main()
