#!/usr/bin/env python3
"""program_hdf5.py EXE: the capture's HDF5 file as a script and h5py meet it,
the real program as a process without a display: the floats bit for bit
against an --exact CSV of the same simulated run, the record's every key as
an attribute, refused options, Ctrl+C, SIGTERM and SIGKILL mid-run, a reader
that follows a running capture, convert both ways, plot of an HDF5 file
against the CSV it came from, and damaged or cut-short files (run under the
sanitizers by the sanitizer build's own ctest).
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

try:
    import h5py
    import numpy
except ImportError:
    # Debian's python3-h5py belongs to Debian's own interpreter.
    system = "/usr/bin/python3"
    if os.path.realpath(sys.executable) != os.path.realpath(system) and os.path.exists(system):
        os.execv(system, [system, *sys.argv])
    print("h5py is not installed (Debian python3-h5py)", file=sys.stderr)
    sys.exit(1)

EXE = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""


def env_without_display():
    env = dict(os.environ)
    for var in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(var, None)
    return env


def run(*args, timeout=120, **kw):
    return subprocess.run([EXE, *args], capture_output=True, timeout=timeout,
                          env=env_without_display(), **kw)


def start(*args):
    return subprocess.Popen([EXE, *args], stderr=subprocess.PIPE, env=env_without_display())


def capture(*extra, device="AIO000", channels="0,1,2,3", interval="0.1", count="100000"):
    return ["capture", "--device", device, "--channels", channels, "--interval", interval,
            "--count", count, *extra]


def csv_floats(path, columns):
    """An --exact CSV's values as 32-bit floats, from their shortest texts."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\r\n")
    assert lines[-1] == b""
    rows = [line.split(b",") for line in lines[1:-1]]
    values = numpy.array(rows, dtype=numpy.float64).astype(numpy.float32)
    return values.reshape(len(rows), columns)


def flatten(record, prefix=""):
    """The JSON record's keys as the file's attribute names."""
    out = {}
    for key, value in record.items():
        if isinstance(value, dict):
            out.update(flatten(value, prefix + key + "."))
        else:
            out[prefix + key] = value
    return out


def wait_for_rows(path, rows, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with h5py.File(path, "r", swmr=True) as f:
                if f["samples"].shape[0] >= rows:
                    return True
        except (OSError, KeyError):
            pass
        time.sleep(0.05)
    return False


class Folder(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)


class Values(Folder):
    # (channels, thinning, count)
    CASES = [("0,1,2,3", 0, "300000"), ("0,1,2,3", 3, "300001"), ("1,3", 0, "70000"),
             ("2", 3, "1001")]

    def test_the_floats_are_those_of_an_exact_csv_of_the_same_run_bit_for_bit(self):
        for channels, thinning, count in self.CASES:
            with self.subTest(channels=channels, thinning=thinning):
                h5, csv = self.path("run.h5"), self.path("run.csv")
                for out, extra in ((h5, []), (csv, ["--exact"])):
                    r = run(*capture("--output", out, "--thinning", str(thinning), *extra,
                                     channels=channels, count=count))
                    self.assertEqual(r.returncode, 0, r.stderr)
                n = len(channels.split(","))
                want = csv_floats(csv, n)
                with h5py.File(h5, "r") as f:
                    d = f["samples"]
                    self.assertEqual(d.dtype, numpy.dtype("<f4"))
                    self.assertEqual(d.maxshape, (None, n))
                    self.assertIsNotNone(d.chunks)
                    got = d[:]
                    self.assertEqual(list(d.attrs["columns"]),
                                     ["CH" + c for c in channels.split(",")])
                    self.assertEqual(f.attrs["rows_written"], len(want))
                self.assertEqual(got.shape, want.shape)
                self.assertTrue(numpy.array_equal(got.view(numpy.uint32),
                                                  want.view(numpy.uint32)))

    def test_no_json_is_written_beside_unless_asked_and_then_it_is_the_attributes(self):
        h5 = self.path("run.h5")
        r = run(*capture("--output", h5))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), ["run.h5"])
        record = self.path("record.json")
        r = run(*capture("--output", h5, "--metadata", record, "--thinning", "2",
                         device="AIO002", channels="3,1", interval="2.5"))
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(record, encoding="utf-8") as f:
            want = flatten(json.load(f))
        with h5py.File(h5, "r") as f:
            attrs = dict(f.attrs)
        self.assertEqual(list(attrs), list(want))
        for key, value in want.items():
            got = attrs[key]
            with self.subTest(key=key):
                if isinstance(value, list):
                    self.assertEqual([v.item() if hasattr(v, "item") else v for v in got], value)
                elif isinstance(value, bool):
                    self.assertIsInstance(got, numpy.bool_)
                    self.assertEqual(bool(got), value)
                else:
                    self.assertEqual(type(got.item() if hasattr(got, "item") else got),
                                     type(value))
                    self.assertEqual(got, value)
        self.assertEqual(attrs["outcome"], "completed")
        self.assertEqual(attrs["layout"], "vellobrin-capture-hdf5")
        self.assertEqual(attrs["layout_version"], 1)
        self.assertEqual(attrs["rows_written"], 33334)

    def test_the_readme_lines_give_a_pandas_frame_with_its_time_index(self):
        readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "README.md")
        with open(readme, encoding="utf-8") as f:
            text = f.read()
        begin = text.index("```python\n", text.index("An HDF5 capture in Python"))
        code = text[begin + len("```python\n"):text.index("```", begin + 3)]
        r = run(*capture("--output", self.path("run.h5"), "--thinning", "1", channels="1,3",
                         interval="2.5", count="1001"))
        self.assertEqual(r.returncode, 0, r.stderr)
        check = code + """
assert list(data.columns) == ["CH1", "CH3"], data.columns
assert len(data) == 501, len(data)
assert abs(data.index[500] - 500 * 2 * 2.5e-6) < 1e-15, data.index[500]
assert data["CH3"].iloc[1] == numpy.float32(-9.998), data["CH3"].iloc[1]
print("ok")
"""
        r = subprocess.run([sys.executable, "-c", "import numpy\n" + check], cwd=self.dir,
                           capture_output=True, timeout=60)
        self.assertEqual(r.stdout, b"ok\n", r.stderr.decode())


class RefusedOptions(Folder):
    # (case, arguments after the capture's own, texts the message must hold)
    CASES = [
        ("time with hdf5", ["--format", "hdf5", "--output", "x.bin", "--time"],
         ["--time", "CSV"]),
        ("exact with hdf5", ["--format", "hdf5", "--output", "x.bin", "--exact"],
         ["--exact", "CSV"]),
        ("time with .h5", ["--output", "x.h5", "--time"], ["--time", "CSV"]),
        ("exact with .hdf5", ["--output", "x.hdf5", "--exact"], ["--exact", "CSV"]),
        ("standard output with hdf5", ["--format", "hdf5"], ["--output -", "seek"]),
        ("standard output named", ["--format", "hdf5", "--output", "-"],
         ["--output -", "seek"]),
        ("unknown format", ["--format", "xml", "--output", "x.h5"], ["--format", '"xml"']),
        ("format twice", ["--format", "csv", "--format", "hdf5"], ["--format", "twice"]),
    ]

    def test_each_says_why_exits_2_and_writes_nothing(self):
        for name, extra, texts in self.CASES:
            with self.subTest(name):
                r = run(*capture(*extra), cwd=self.dir)
                self.assertEqual(r.returncode, 2, r.stderr)
                message = r.stderr.decode()
                for t in texts:
                    self.assertIn(t, message)
                self.assertEqual(os.listdir(self.dir), [])

    def test_format_wins_over_the_extension_and_the_extension_chooses_without_it(self):
        # (output, extra, HDF5 expected)
        for out, extra, hdf5 in (("a.h5", ["--format", "csv"], False),
                                 ("a.csv", ["--format", "hdf5"], True),
                                 ("a.hdf5", [], True), ("a.H5", [], False)):
            with self.subTest(out=out, extra=extra):
                r = run(*capture("--output", out, *extra, count="100"), cwd=self.dir)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(h5py.is_hdf5(self.path(out)), hdf5)
                for name in os.listdir(self.dir):
                    os.unlink(self.path(name))

    def test_a_target_that_cannot_be_written_exits_4_naming_it(self):
        for out in (self.path("no/such/folder/a.h5"), "/dev/full"):
            with self.subTest(out=out):
                r = run(*capture("--output", out, "--format", "hdf5"))
                self.assertEqual(r.returncode, 4, r.stderr)
                self.assertIn(out, r.stderr.decode())
                self.assertIn("rows written", r.stderr.decode())


    def test_a_file_cut_by_its_size_limit_keeps_the_rows_of_its_last_flush_and_says_so(self):
        import re
        import resource
        out = self.path("cut.h5")
        limit = 20000000  # beyond the first second's 16 MB of rows

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        r = subprocess.run([EXE, *capture("--output", out, interval="1", count="3000000")],
                           capture_output=True, env=env_without_display(), timeout=60,
                           preexec_fn=limited)
        err = r.stderr.decode()
        self.assertEqual(r.returncode, 4, err)  # not a death by SIGXFSZ
        self.assertIn(out, err)
        self.assertIn("File too large", err)
        written = int(re.search(r"\((\d+) rows written\)", err).group(1))
        self.assertGreater(written, 0)
        with h5py.File(out, "r", swmr=True) as f:
            self.assertEqual(f["samples"].shape[0], written)
            self.assertEqual(f.attrs["outcome"], "running")  # never closed
            last = f["samples"][written - 1]
        ref = self.path("ref.h5")
        r = run(*capture("--output", ref, interval="1", count=str(written)))
        self.assertEqual(r.returncode, 0, r.stderr)
        with h5py.File(ref, "r") as f:
            self.assertTrue(numpy.array_equal(f["samples"][written - 1], last))


class Signals(Folder):
    def start_mid_run(self, out):
        p = start(*capture("--output", out, interval="1", count="200000000"))
        # While it runs the rows are under the temporary name, which a
        # reader follows.
        self.assertTrue(wait_for_rows(out + ".part", 200000), "no rows flushed in time")
        return p

    def stop_mid_run(self, sig, status):
        out = self.path("run.h5")
        p = self.start_mid_run(out)
        p.send_signal(sig)
        _, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, status, err)
        # Closed by the program: opened as any file, no h5clear needed.
        with h5py.File(out, "r") as f:
            rows = f["samples"].shape[0]
            self.assertEqual(f.attrs["outcome"], "stopped")
            self.assertEqual(f.attrs["rows_written"], rows)
            self.assertEqual(f.attrs["samples_taken"], rows)
            self.assertGreater(rows, 200000)
            self.assertNotEqual(f.attrs["end_utc"], f.attrs["start_utc"])

    def test_sigint_keeps_every_sample_taken_and_exits_130(self):
        self.stop_mid_run(signal.SIGINT, 130)

    def test_sigterm_keeps_every_sample_taken_and_exits_143(self):
        self.stop_mid_run(signal.SIGTERM, 143)

    def test_sigkill_leaves_a_file_that_opens_after_h5clear_with_the_flushed_rows(self):
        out = self.path("run.h5")
        p = self.start_mid_run(out)
        time.sleep(1.2)  # one more flush at least
        p.kill()
        p.communicate(timeout=60)
        # What a killed capture wrote stays under the temporary name, the
        # old file (none here) untouched.
        self.assertFalse(os.path.exists(out))
        out += ".part"
        # A reader of the single-writer mode needs nothing...
        with h5py.File(out, "r", swmr=True) as f:
            flushed = f["samples"].shape[0]
        self.assertGreater(flushed, 200000)
        r = run("plot", out, "--output", self.path("run.png"))
        self.assertEqual(r.returncode, 0, r.stderr)
        # ...any other first clears the mark of the writer that never closed it.
        if shutil.which("h5clear"):
            subprocess.run(["h5clear", "-s", out], check=True, timeout=60)
        with h5py.File(out, "r") as f:
            d = f["samples"]
            self.assertEqual(d.shape[0], flushed)
            self.assertEqual(f.attrs["outcome"], "running")
            first = d[:1000]
        ref = self.path("ref.h5")
        r = run(*capture("--output", ref, interval="1", count="1000"))
        self.assertEqual(r.returncode, 0, r.stderr)
        with h5py.File(ref, "r") as f:
            self.assertTrue(numpy.array_equal(f["samples"][:], first))

    def test_a_reader_following_a_running_capture_sees_the_rows_grow(self):
        out = self.path("run.h5")
        p = start(*capture("--output", out, interval="10", count="400000"))  # 4 s
        self.assertTrue(wait_for_rows(out + ".part", 1))
        seen = []
        with h5py.File(out + ".part", "r", swmr=True) as f:
            d = f["samples"]
            deadline = time.monotonic() + 30
            while len(seen) < 3 and time.monotonic() < deadline and p.poll() is None:
                d.refresh()
                if not seen or d.shape[0] > seen[-1]:
                    seen.append(d.shape[0])
                time.sleep(0.1)
        running = p.poll() is None
        p.communicate(timeout=60)
        self.assertEqual(p.returncode, 0)
        self.assertTrue(running and len(seen) == 3, "grew to %s" % seen)


class Convert(Folder):
    def test_csv_to_hdf5_and_back_gives_the_csv_and_its_record(self):
        # (channels, thinning)
        for channels, thinning in (("0,1,2,3", 0), ("0,2", 3)):
            with self.subTest(channels=channels, thinning=thinning):
                csv, h5, back = self.path("a.csv"), self.path("a.h5"), self.path("b.csv")
                r = run(*capture("--output", csv, "--thinning", str(thinning),
                                 channels=channels, count="200003"))
                self.assertEqual(r.returncode, 0, r.stderr)
                r = run("convert", csv, h5)
                self.assertEqual(r.returncode, 0, r.stderr)
                r = run("convert", h5, back)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(csv, "rb") as a, open(back, "rb") as b:
                    self.assertTrue(a.read() == b.read(), "the CSV back differs")
                with open(csv + ".json", encoding="utf-8") as a, \
                        open(back + ".json", encoding="utf-8") as b:
                    self.assertEqual(json.load(a), json.load(b))
                with h5py.File(h5, "r") as f:
                    self.assertEqual(f.attrs["rows_written"], f["samples"].shape[0])
                    self.assertNotIn("csv.decimals", f.attrs)

    def test_a_csv_of_the_dialogs_layout_alone_becomes_rows_without_a_record(self):
        csv, h5 = self.path("d.csv"), self.path("d.h5")
        with open(csv, "wb") as f:
            f.write(b"CH1,CH2,\r\n0.100,-2.500\r\n12.346, 0.000\r\n")
        r = run("convert", csv, h5)
        self.assertEqual(r.returncode, 0, r.stderr)
        with h5py.File(h5, "r") as f:
            self.assertEqual(f["samples"][:].tolist(),
                             numpy.array([[0.1, -2.5], [12.346, 0]], numpy.float32).tolist())
            self.assertEqual(list(f.attrs), ["layout", "layout_version"])

    def test_refusals_and_failures_have_their_statuses(self):
        csv = self.path("ok.csv")
        with open(csv, "wb") as f:
            f.write(b"CH0,\r\n1.000\r\n")
        bad = self.path("bad.csv")
        with open(bad, "wb") as f:
            f.write(b"CH0,\r\n1.000\r\nabc\r\n")
        # (case, arguments, status, text)
        for name, args, status, text in (
                ("one file", [csv], 2, "IN OUT is missing"),
                ("same file", [csv, csv], 2, "itself"),
                ("hdf5 to standard output", [csv, "-"], 2, "seek"),
                ("no such input", [self.path("none.csv"), self.path("o.h5")], 6, "none.csv"),
                ("a folder", [self.dir, self.path("o.h5")], 6, "folder"),
                ("not the layout", [bad, self.path("o.h5")], 7, "bad.csv:3"),
                ("no such folder", [csv, self.path("no/o.h5")], 4, "no/o.h5")):
            with self.subTest(name):
                r = run("convert", *args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(text, r.stderr.decode())
                self.assertFalse(os.path.exists(self.path("o.h5")))


class ConvertRange(Folder):
    """--from/--to: the rows of the range in full, in either format, with a
    record that names where they came from."""

    def test_a_range_is_the_same_rows_of_the_source_in_every_format(self):
        csv, h5 = self.path("run.csv"), self.path("run.h5")
        r = run(*capture("--output", csv, count="40000"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(run("convert", csv, h5).returncode, 0)
        with open(csv + ".json", encoding="utf-8") as f:
            interval = json.load(f)["row_interval_s"]
        first = int(numpy.ceil(1e-3 / interval - 1e-9))
        end = int(numpy.ceil(2.5e-3 / interval - 1e-9))
        with open(csv, "rb") as f:
            lines = f.read().split(b"\r\n")
        header, rows = lines[0], lines[1 + first:1 + end]
        values = numpy.array([line.rstrip(b",").split(b",") for line in rows],
                             dtype=numpy.float64).astype(numpy.float32)
        with h5py.File(h5, "r") as f:
            held = f["samples"][:]
        # (source, output)
        for source, out in ((csv, "cut.csv"), (csv, "cut.h5"), (h5, "cut.hdf5"),
                            (h5, "cut.csv")):
            with self.subTest(source=source, out=out):
                out = self.path(out)
                r = run("convert", source, out, "--from", "1ms", "--to", "2.5ms")
                self.assertEqual(r.returncode, 0, r.stderr)
                if out.endswith(".csv"):
                    with open(out, "rb") as f:
                        self.assertTrue(f.read() == b"\r\n".join([header, *rows, b""]),
                                        "the CSV's range differs from the source's lines")
                    with open(out + ".json", encoding="utf-8") as f:
                        record = json.load(f)
                else:
                    with h5py.File(out, "r") as f:
                        self.assertTrue(numpy.array_equal(f["samples"][:], held[first:end]))
                        self.assertTrue(numpy.array_equal(f["samples"][:], values))
                        record = dict(f.attrs)
                self.assertEqual(record["source_file"], source)
                self.assertEqual(record["source_first_row"], first)
                self.assertEqual(record["source_rows"], end - first)
                self.assertEqual(record["rows_written"], end - first)
                self.assertEqual(record["samples_taken"], end - first)
                self.assertAlmostEqual(record["row_interval_s"], interval)

    def test_a_range_without_rows_or_of_no_time_is_refused_with_status_2(self):
        csv = self.path("s.csv")
        with open(csv, "wb") as f:
            f.write(b"CH0,\r\n1.000\r\n2.000\r\n3.000\r\n")
        # (case, options, text)
        for name, options, text in (
                ("beyond the file", ["--from", "5"], "--from 5"),
                ("empty", ["--from", "1", "--to", "1"], "--from 1 --to 1"),
                ("reversed", ["--from", "2", "--to", "1"], "--from 2 --to 1"),
                ("seconds without a record", ["--to", "2ms"], "--to 2ms"),
                ("not a number", ["--from", "x"], "--from x")):
            with self.subTest(name):
                r = run("convert", csv, self.path("o.h5"), *options)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(text, r.stderr.decode())
                self.assertFalse(os.path.exists(self.path("o.h5")))
        r = run("convert", csv, self.path("o.csv"), "--from", "1", "--to", "2")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("o.csv"), "rb") as f:
            self.assertEqual(f.read(), b"CH0,\r\n2.000\r\n")


class Pictures(Folder):
    def test_plot_of_an_hdf5_file_is_the_picture_of_the_csv_it_came_from(self):
        os.mkdir(self.path("csv"))
        os.mkdir(self.path("h5"))
        csv, h5 = self.path("csv/run"), self.path("h5/run")  # one title: the same name
        r = run(*capture("--output", csv, "--metadata", csv + ".json", "--exact",
                         count="300000"))
        self.assertEqual(r.returncode, 0, r.stderr)
        r = run("convert", csv, h5)
        self.assertEqual(r.returncode, 0, r.stderr)
        pictures = []
        for path in (csv, h5):
            r = run("plot", path, "--output", path + ".png")
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(path + ".png", "rb") as f:
                pictures.append(f.read())
        self.assertTrue(pictures[0] == pictures[1], "the pictures differ")


def damaged_files(good, folder):
    """(case, path, text the message must hold): files cut short, damaged, or
    of another layout, made from a good capture."""
    with open(good, "rb") as f:
        data = f.read()
    cases = []

    def write(name, content):
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    for size in (8, 100, 2048, len(data) // 2, len(data) - 1):
        cases.append(("cut at %d" % size, write("cut%d.h5" % size, data[:size]),
                      "cut%d.h5: " % size))
    for offset in (0, 16, 40, 300, 1000, 2072, 2608, 3000):
        for fill in (b"\xff", b"\x00"):
            damaged = data[:offset] + fill * 8 + data[offset + 8:]
            name = "at%d_%02x.h5" % (offset, fill[0])
            cases.append(("damaged at %d with %02x" % (offset, fill[0]), write(name, damaged), ""))
    other = os.path.join(folder, "other.h5")
    with h5py.File(other, "w") as f:
        f["data"] = [1, 2, 3]
    cases.append(("another layout", other, "not a capture's"))
    newer = os.path.join(folder, "newer.h5")
    shutil.copy(good, newer)
    with h5py.File(newer, "r+") as f:
        f.attrs["layout_version"] = 2
    cases.append(("a newer layout", newer, "layout_version 2"))
    unnamed = os.path.join(folder, "unnamed.h5")
    shutil.copy(good, unnamed)
    with h5py.File(unnamed, "r+") as f:
        del f["samples"].attrs["columns"]
    cases.append(("no column names", unnamed, "columns"))
    return cases


class Damaged(Folder):
    def test_plot_view_and_convert_say_what_is_wrong_with_status_7_never_a_crash(self):
        good = self.path("good.h5")
        r = run(*capture("--output", good, channels="0,1", interval="1", count="100000"))
        self.assertEqual(r.returncode, 0, r.stderr)
        for name, path, text in damaged_files(good, self.dir):
            for command in (["plot", path, "--output", self.path("out.png")],
                            ["convert", path, self.path("out.csv")]):
                with self.subTest(name, command=command[0]):
                    r = run(*command)
                    err = r.stderr.decode(errors="replace")
                    self.assertNotIn("Sanitizer", err)
                    # A damaged block of samples reads as other values: still drawn.
                    self.assertIn(r.returncode, (0, 7) if not text else (7,), err)
                    if r.returncode == 7:
                        self.assertIn(path, err)
                        self.assertIn(text, err)
                        self.assertNotIn("HDF5-DIAG", err)  # the library's own stack


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
