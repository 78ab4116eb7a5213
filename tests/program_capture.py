#!/usr/bin/env python3
"""program_capture.py EXE DRIVER_DIR FAULTY_DRIVER: `vellobrin capture` and
`vellobrin devices` as a script runs them, the real program as a process
without a display: refused options, device and file failures, real signals, a
reader of standard output that goes away, the metadata read back as JSON, the
time column and exact values, files replaced only when a capture has rows
for them, one writer per file, and libsigrok's demo device when its driver is
built.
"""
import json
import math
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

EXE, DRIVERS, FAULTY = (os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]) \
    if len(sys.argv) > 3 else ("", "", "")


def env_without_display():
    env = dict(os.environ)
    for var in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(var, None)
    return env


def run(*args, timeout=60, **kw):
    return subprocess.run([EXE, *args], capture_output=True, timeout=timeout,
                          env=env_without_display(), **kw)


def start(*args, **kw):
    return subprocess.Popen([EXE, *args], stderr=subprocess.PIPE,
                            env=env_without_display(), **kw)


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def simulated(channel, s):
    """The simulated board's value (simulator/README.md), as a float."""
    k = s % 1000
    if channel == 0:
        v = 8.0 * math.sin(2.0 * math.pi * k / 1000.0)
    elif channel == 1:
        v = 0.032 * (k - 250 if k < 500 else 750 - k)
    elif channel == 2:
        v = 5.0 if k < 500 else -5.0
    else:
        v = (s % 20000 - 10000) / 1000.0
    return f32(v)


def content(path):
    with open(path, "rb") as f:
        return f.read()


def wait_for_size(path, size, seconds=30):
    deadline = time.monotonic() + seconds
    while (not os.path.exists(path) or os.path.getsize(path) < size) and \
            time.monotonic() < deadline:
        time.sleep(0.02)


def rows_of(path):
    with open(path, "rb") as f:
        data = f.read()
    return data, data.split(b"\r\n")


class Folder(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def metadata(self, path):
        with open(path, encoding="utf-8") as f:
            return json.load(f)


BASE = ["--device", "AIO000", "--channels", "0", "--interval", "1", "--count", "10"]


def without(option):
    """BASE without option and its value."""
    i = BASE.index(option)
    return BASE[:i] + BASE[i + 2:]


def replaced(option, value):
    i = BASE.index(option)
    return BASE[:i + 1] + [value] + BASE[i + 2:]


class RefusedOptions(Folder):
    # (case, arguments, texts the message must hold)
    CASES = [
        ("count not a number", replaced("--count", "abc"), ["--count", '"abc"']),
        ("count with trailing text", replaced("--count", "10k"), ["--count", '"10k"']),
        ("count zero", replaced("--count", "0"), ["--count", '"0"']),
        ("count negative", replaced("--count", "-5"), ["--count", '"-5"']),
        ("count beyond 32 bits", replaced("--count", "2147483648"),
         ["--count", '"2147483648"']),
        ("interval zero", replaced("--interval", "0"), ["--interval", '"0"']),
        ("interval not finite", replaced("--interval", "inf"), ["--interval", '"inf"']),
        ("interval overflowing a float", replaced("--interval", "1e39"),
         ["--interval", '"1e39"']),
        ("interval not a number", replaced("--interval", "fast"), ["--interval", '"fast"']),
        ("thinning negative", BASE + ["--thinning", "-1"], ["--thinning", '"-1"']),
        ("channel out of range", replaced("--channels", "0,4"), ["--channels", '"0,4"']),
        ("channel twice", replaced("--channels", "1,1"), ["--channels", '"1,1"']),
        ("channels empty", replaced("--channels", ""), ["--channels", '""']),
        ("channels with a gap", replaced("--channels", "0,,1"), ["--channels", '"0,,1"']),
        ("device empty", replaced("--device", ""), ["--device", '""']),
        ("device missing", without("--device"), ["--device", "required"]),
        ("channels missing", without("--channels"), ["--channels", "required"]),
        ("interval missing", without("--interval"), ["--interval", "required"]),
        ("count missing", without("--count"), ["--count", "required"]),
        ("value missing at the end", BASE + ["--thinning"], ["--thinning", "needs a value"]),
        ("unknown option", BASE + ["--rate", "5"], ["--rate"]),
        ("switch given a value", BASE + ["--quiet=yes"], ["--quiet", '"yes"']),
        ("option given twice", BASE + ["--count", "5"], ["--count", "twice"]),
        ("stray argument", BASE + ["out.csv"], ['"out.csv"']),
        ("metadata and no metadata", BASE + ["--metadata", "m.json", "--no-metadata"],
         ["--metadata", '"m.json"', "--no-metadata"]),
        ("metadata to standard output", BASE + ["--metadata", "-"], ["--metadata", '"-"']),
        ("driver unknown", BASE + ["--driver", "nosuch"], ['"nosuch"']),
        ("driver library missing", BASE + ["--driver", "/nonexistent/libcaio.so"],
         ["/nonexistent/libcaio.so"]),
    ]

    def test_each_names_the_option_and_value_exits_2_and_writes_nothing(self):
        for name, args, texts in self.CASES:
            with self.subTest(name):
                out = self.path("out.csv")
                r = run("capture", *args, "--output", out, cwd=self.dir)
                err = r.stderr.decode()
                self.assertEqual(r.returncode, 2, err)
                for text in texts:
                    self.assertIn(text, err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertEqual(os.listdir(self.dir), [])

    def test_help_lists_every_option_and_exit_status_with_an_example(self):
        r = run("capture", "--help")
        self.assertEqual(r.returncode, 0)
        text = r.stdout.decode()
        for option in ("--device", "--channels", "--interval", "--count", "--thinning",
                       "--output", "--driver", "--time", "--exact", "--metadata",
                       "--no-metadata", "--quiet"):
            self.assertIn("  " + option, text)
        for status in ("0", "1", "2", "3", "4", "5", "9", "129", "130", "131", "143"):
            self.assertRegex(text, r"\n  %s +\S" % status)
        example = [l for l in text.splitlines() if l.startswith("  vellobrin capture")]
        self.assertTrue(example, text)
        top = run("--help")
        self.assertEqual(top.returncode, 0)
        self.assertIn(text, top.stdout.decode())


class DeviceErrors(Folder):
    # (case, arguments, failing step, code)
    CASES = [
        ("a device the board does not have", ["--device", "AIO999"], "AioInit", 10001),
        ("an interval the board refuses", ["--interval", "0.05"], "AioSetAiSamplingClock",
         10006),
    ]

    def test_the_code_text_and_step_are_said_and_the_old_file_and_record_stay(self):
        # Yesterday's good capture, then today's that fails before its
        # first row: both files byte for byte as they were.
        out = self.path("good.csv")
        self.assertEqual(run("capture", *BASE, "--output", out).returncode, 0)
        before = {n: content(self.path(n)) for n in os.listdir(self.dir)}
        for name, args, step, code in self.CASES:
            with self.subTest(name):
                merged = list(BASE)
                for i in range(0, len(args), 2):
                    merged = merged[:merged.index(args[i]) + 1] + [args[i + 1]] + \
                        merged[merged.index(args[i]) + 2:]
                r = run("capture", *merged, "--output", out)
                err = r.stderr.decode()
                self.assertEqual(r.returncode, 3, err)
                self.assertIn(step, err)
                self.assertIn(str(code), err)
                self.assertRegex(err, str(code) + r": \S")  # the driver's own text
                self.assertIn("(0 rows written; %s is left as it was)" % out, err)
                after = {n: content(self.path(n)) for n in os.listdir(self.dir)}
                self.assertEqual(after, before)


    def test_a_long_or_odd_device_name_is_shown_as_one_bounded_line(self):
        r = run("capture", *replaced("--device", "AIO\x1b[2J" + "9" * 100000),
                "--output", self.path("x.csv"))
        err = r.stderr.decode()
        self.assertEqual(r.returncode, 3, err[:300])
        self.assertIn("device AIO\\x1b[2J999", err)
        self.assertLess(len(err), 1000)
        self.assertEqual(err.count("\n"), 1)


class OutputErrors(Folder):
    def test_a_full_disk_says_the_path_and_rows_and_exits_4(self):
        r = run("capture", *replaced("--count", "200000"), "--output", "/dev/full",
                "--no-metadata")
        err = r.stderr.decode()
        self.assertEqual(r.returncode, 4, err)
        self.assertIn("/dev/full", err)
        self.assertIn("No space left on device", err)
        self.assertIn("(0 rows written)", err)

    def test_a_file_cut_by_its_size_limit_keeps_every_row_before_and_counts_them(self):
        import resource
        out = self.path("cut.csv")
        limit = 1000003  # within a row

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        r = subprocess.run([EXE, "capture", "--device", "AIO000", "--channels", "0,1",
                            "--interval", "0.1", "--count", "1000000", "--output", out],
                           capture_output=True, env=env_without_display(), timeout=60,
                           preexec_fn=limited)
        err = r.stderr.decode()
        self.assertEqual(r.returncode, 4, err)  # not a death by SIGXFSZ
        self.assertIn(out, err)
        self.assertIn("File too large", err)
        data, lines = rows_of(out)
        self.assertEqual(len(data), limit)
        whole = lines[1:-1]  # the last piece is the row the limit cut
        self.assertIn("(%d rows written)" % len(whole), err)
        for s in (0, len(whole) - 1):
            self.assertEqual(whole[s], b"%5.3f,%5.3f" % (simulated(0, s), simulated(1, s)))
        meta = self.metadata(out + ".json")
        self.assertEqual(meta["outcome"], "failed")
        self.assertEqual(meta["rows_written"], len(whole))
        self.assertIn("File too large", meta["error"])

    def test_a_folder_that_does_not_exist_or_cannot_be_written_exits_4(self):
        missing = self.path("no/such/folder/out.csv")
        r = run("capture", *BASE, "--output", missing)
        self.assertEqual(r.returncode, 4)
        self.assertIn(missing, r.stderr.decode())
        self.assertIn("rows written", r.stderr.decode())

        locked = self.path("locked")
        os.mkdir(locked, 0o555)
        args = ["capture", *BASE, "--output", os.path.join(locked, "out.csv")]
        if os.geteuid() == 0:
            # root writes anywhere: run as nobody, as a user would be.
            os.chmod(self.dir, 0o755)
            r = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534",
                                "--clear-groups", EXE, *args], capture_output=True,
                               env=env_without_display(), timeout=60)
        else:
            r = run(*args)
        err = r.stderr.decode()
        self.assertEqual(r.returncode, 4, err)
        self.assertIn(os.path.join(locked, "out.csv"), err)
        self.assertIn("Permission denied", err)
        self.assertEqual(os.listdir(locked), [])

    def test_a_reader_of_standard_output_that_goes_away_is_status_4_not_sigpipe(self):
        reader = subprocess.Popen(["head", "-c", "100"], stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL)
        p = start("capture", *replaced("--count", "10000000"), stdout=reader.stdin)
        reader.stdin.close()
        _, err = p.communicate(timeout=60)
        reader.wait()
        self.assertEqual(p.returncode, 4, err)
        self.assertIn(b"standard output", err)
        self.assertIn(b"Broken pipe", err)
        self.assertRegex(err.decode(), r"\(\d+ rows written\)")


class Streaming(Folder):
    def test_the_file_grows_while_the_board_runs_even_when_it_is_slow(self):
        out = self.path("slow.csv")
        p = start("capture", "--device", "AIO000", "--channels", "0", "--interval", "200",
                  "--count", "20000", "--output", out)  # 4 s, some 140 kB
        sizes = []
        # A reader follows the rows under the temporary name.
        part = out + ".part"
        while p.poll() is None and len(sizes) < 2:
            time.sleep(0.05)
            size = os.path.getsize(part) if os.path.exists(part) else 0
            if size > len(b"CH0,\r\n") and (not sizes or size > sizes[-1]):
                sizes.append(size)
        running = p.poll() is None
        p.communicate(timeout=60)
        self.assertEqual(p.returncode, 0)
        self.assertTrue(running and len(sizes) == 2, "grew to %s before the end" % sizes)


class Signals(Folder):
    def stop_mid_run(self, sig, status):
        out = self.path("run.csv")
        p = start("capture", "--device", "AIO000", "--channels", "0,1,2,3", "--interval", "1",
                  "--count", "100000000", "--output", out)
        # Mid-run: rows are in the file before the signal.
        wait_for_size(out + ".part", 1 << 20)
        p.send_signal(sig)
        _, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, status, err)
        data, lines = rows_of(out)
        self.assertTrue(data.endswith(b"\r\n"))
        self.assertEqual(lines[-1], b"")  # every line whole
        rows = lines[1:-1]
        meta = self.metadata(out + ".json")
        self.assertEqual(meta["outcome"], "stopped")
        self.assertEqual(meta["rows_written"], len(rows))
        self.assertEqual(meta["samples_taken"], len(rows))
        self.assertGreater(len(rows), 30000)
        self.assertLess(len(rows), 100000000)
        for s in (0, 1, 999, len(rows) // 2, len(rows) - 1):
            want = b",".join(b"%5.3f" % simulated(c, s) for c in range(4))
            self.assertEqual(rows[s], want, "sample %d" % s)

    def test_sigint_writes_every_sample_taken_and_exits_130(self):
        self.stop_mid_run(signal.SIGINT, 130)

    def test_sigterm_writes_every_sample_taken_and_exits_143(self):
        self.stop_mid_run(signal.SIGTERM, 143)

    def test_sighup_and_sigquit_stop_as_sigint_does(self):
        for sig, status in ((signal.SIGHUP, 129), (signal.SIGQUIT, 131)):
            with self.subTest(sig.name):
                self.stop_mid_run(sig, status)

    def test_a_second_signal_ends_at_once_with_status_9_and_no_record(self):
        # A FIFO whose reader reads nothing: the first stop waits for the writes.
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        p = start("capture", *replaced("--count", "100000000"), "--output", fifo)
        held = os.open(fifo, os.O_RDONLY)
        time.sleep(1)
        p.send_signal(signal.SIGINT)
        time.sleep(0.5)
        self.assertIsNone(p.poll())
        p.send_signal(signal.SIGINT)
        p.communicate(timeout=5)
        os.close(held)
        self.assertEqual(p.returncode, 9)
        self.assertEqual(os.listdir(self.dir), ["fifo"])
        # To a file: the rows stay under the temporary name, which it says.
        out = self.path("run.csv")
        p = start("capture", *replaced("--count", "100000000"), "--output", out)
        wait_for_size(out + ".part", 1 << 16)
        p.send_signal(signal.SIGINT)
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=10)
        if p.returncode == 9:
            self.assertIn(out + ".part", err.decode())
            self.assertFalse(os.path.exists(out + ".json"))
        else:  # the first stop had already ended the run
            self.assertEqual(p.returncode, 130, err)


def faulty(mode):
    env = env_without_display()
    env["VELLOBRIN_TEST_RUN"] = mode
    return env


class Files(Folder):
    """A file is replaced only by a capture that has rows for it, by one
    writer at a time, and a record goes only beside a regular file."""

    def files(self):
        return {n: content(self.path(n)) for n in sorted(os.listdir(self.dir))
                if os.path.isfile(self.path(n)) and not os.path.islink(self.path(n))}

    def test_refused_before_anything_is_opened_and_nothing_touched(self):
        out = self.path("o.csv")
        self.assertEqual(run("capture", *BASE, "--output", out).returncode, 0)
        os.symlink("o.csv.json", self.path("link.json"))
        os.mkdir(self.path("folder"))
        before = self.files()
        # (case, --metadata, text)
        cases = [
            ("the output itself, spelled otherwise", os.path.join(self.dir, ".", "o.csv"),
             "is the output file itself"),
            ("the output through a hard link", self.path("hard.csv"), "is the output file"),
            ("a symbolic link", self.path("link.json"), "symbolic link"),
            ("a device", "/dev/null", "not a regular file"),
            ("a folder", self.path("folder"), "is a folder"),
        ]
        os.link(out, self.path("hard.csv"))
        before = self.files()
        for name, meta, text in cases:
            with self.subTest(name):
                r = run("capture", *BASE, "--output", out, "--metadata", meta)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(text, r.stderr.decode())
                self.assertIn(meta, r.stderr.decode())
                self.assertEqual(self.files(), before)

    def test_devices_and_fifos_are_written_in_place_with_no_record(self):
        r = run("capture", *BASE, "--output", "/dev/null")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("no record beside /dev/null", r.stderr.decode())
        self.assertFalse(os.path.exists("/dev/null.json"))
        self.assertFalse(os.path.exists("/dev/null.part"))
        r = run("capture", *BASE, "--output", "/dev/full")
        self.assertEqual(r.returncode, 4, r.stderr)
        self.assertNotIn("cannot write the metadata", r.stderr.decode())

    def test_a_planted_symlink_is_never_followed(self):
        victim = self.path("victim.txt")
        with open(victim, "w") as f:
            f.write("victim")
        out = self.path("run.csv")
        os.symlink(victim, out + ".part")
        r = run("capture", *BASE, "--output", out)
        self.assertEqual(r.returncode, 4, r.stderr)
        self.assertIn("symbolic link", r.stderr.decode())
        self.assertFalse(os.path.exists(out))
        os.remove(out + ".part")
        # The record's temporary name: the link is removed, never followed.
        os.symlink(victim, out + ".json.part")
        r = run("capture", *BASE, "--output", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(content(victim), b"victim")
        self.assertEqual(self.metadata(out + ".json")["outcome"], "completed")
        self.assertFalse(os.path.lexists(out + ".json.part"))

    def test_a_second_writer_is_refused_with_the_first_named_and_the_first_completes(self):
        out = self.path("same.csv")
        first = start("capture", *replaced("--count", "100000000"), "--output", out)
        wait_for_size(out + ".part", 100)
        second = run("capture", *BASE, "--output", out, timeout=10)
        err = second.stderr.decode()
        self.assertEqual(second.returncode, 4, err)
        self.assertIn("another process (%d)" % first.pid, err)
        # A capture to another file runs beside it.
        self.assertEqual(run("capture", *BASE, "--output", self.path("other.csv")).returncode, 0)
        first.send_signal(signal.SIGINT)
        first.communicate(timeout=30)
        self.assertEqual(first.returncode, 130)
        data, lines = rows_of(out)
        self.assertEqual(len(lines) - 2, self.metadata(out + ".json")["rows_written"])
        self.assertEqual(lines[1], b"%5.3f" % simulated(0, 0))

    def test_sigkill_leaves_the_rows_under_the_temporary_name_and_the_old_file(self):
        out = self.path("k.csv")
        self.assertEqual(run("capture", *BASE, "--output", out).returncode, 0)
        before = self.files()
        p = start("capture", *replaced("--count", "100000000"), "--output", out)
        wait_for_size(out + ".part", 1 << 16)
        p.kill()
        p.communicate()
        part = content(out + ".part")
        self.assertTrue(part.startswith(b"CH0,\r\n" + b"%5.3f\r\n" % simulated(0, 0)))
        after = self.files()
        del after["k.csv.part"]
        self.assertEqual(after, before)
        # What it left is never overwritten: the next capture says so.
        r = run("capture", *BASE, "--output", out)
        self.assertEqual(r.returncode, 4)
        self.assertIn(out + ".part is left by a run that did not end", r.stderr.decode())
        self.assertEqual(content(out + ".part"), part)

    def test_a_stop_is_heard_through_a_slow_fifo_and_falling_behind_is_said(self):
        fifo, meta = self.path("fifo"), self.path("fifo.json")
        os.mkfifo(fifo)
        p = start("capture", "--device", "AIO000", "--channels", "0,1,2,3", "--interval", "0.1",
                  "--count", "30000000", "--output", fifo, "--metadata", meta)
        got = bytearray()
        with open(fifo, "rb") as reader:
            began = time.monotonic()
            signalled = None
            while True:
                chunk = reader.read(1 << 20)  # some 100 MB/s, slower than the board
                if not chunk:
                    break
                got += chunk
                time.sleep(0.01)
                if signalled is None and time.monotonic() - began > 1:
                    p.send_signal(signal.SIGINT)
                    signalled = time.monotonic()
        _, err = p.communicate(timeout=30)
        self.assertEqual(p.returncode, 130, err)
        self.assertIn("cannot keep up with the board", err.decode())
        record = self.metadata(meta)
        # The board stopped at the signal, not at the count...
        self.assertLess(record["samples_taken"], 20000000)
        self.assertGreater(record["max_samples_behind"], 0)
        # ...and every sample it took is in the stream, whole.
        lines = bytes(got).split(b"\r\n")
        self.assertEqual(lines[-1], b"")
        self.assertEqual(len(lines) - 2, record["samples_taken"])

    def test_ctrl_c_while_a_fifo_waits_for_its_reader_is_a_stop(self):
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        p = start("capture", *BASE, "--output", fifo)
        time.sleep(0.5)
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=10)
        self.assertEqual(p.returncode, 130, err)
        self.assertIn("waited for a reader", err.decode())

    def test_a_driver_that_lies_is_bounded_or_refused(self):
        out = self.path("lie.csv")
        r = subprocess.run([EXE, "capture", "--driver", FAULTY, *replaced("--count", "1000000"),
                            "--output", out], capture_output=True, timeout=60,
                           env=faulty("full-reads"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.metadata(out + ".json")["samples_taken"], 1000000)
        self.assertEqual(len(rows_of(out)[1]) - 2, 1000000)
        r = subprocess.run([EXE, "capture", "--driver", FAULTY, *replaced("--channels", "0,1"),
                            "--output", out], capture_output=True, timeout=60,
                           env=faulty("fewer-channels"))
        self.assertEqual(r.returncode, 3, r.stderr)
        self.assertIn("the driver reports 1 channels in use where 2 were set", r.stderr.decode())
        self.assertEqual(len(rows_of(out)[1]) - 2, 1000000)  # the old file stays


class Metadata(Folder):
    def test_read_back_as_json_it_says_how_the_data_was_taken(self):
        out = self.path("m.csv")
        before = time.time()
        r = run("capture", "--device", "AIO003", "--channels", "2,0", "--interval", "0.1",
                "--count", "100001", "--thinning", "3", "--output", out, "--driver",
                "simulator")
        after = time.time()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, b"")
        meta = self.metadata(out + ".json")
        self.assertEqual(meta["format"], "vellobrin-capture-metadata")
        self.assertEqual(meta["format_version"], 1)
        self.assertEqual(meta["program"]["name"], "vellobrin")
        self.assertEqual(meta["driver"]["name"], "simulator")
        self.assertTrue(os.path.isfile(meta["driver"]["library"]), meta["driver"])
        self.assertEqual(meta["device"], "AIO003")
        self.assertEqual(meta["channels"], [0, 2])
        self.assertEqual(meta["columns"], ["CH0", "CH2"])
        self.assertEqual((meta["unit"], meta["range"]), ("V", 0))
        self.assertEqual(meta["interval_us"], 0.1)
        self.assertEqual(meta["sampling_rate_hz"], 1e7)
        self.assertEqual(meta["samples_requested"], 100001)
        self.assertEqual(meta["samples_taken"], 100001)
        self.assertEqual(meta["thinning"], 3)
        self.assertEqual(meta["rows_written"], 25001)
        self.assertEqual(meta["row_interval_s"], 4e-7)
        self.assertEqual(meta["outcome"], "completed")
        self.assertNotIn("error", meta)
        self.assertEqual(meta["csv"], {"header": True, "time_column": False,
                                       "exact_values": False, "separator": ",",
                                       "decimals": 3, "line_end": "\r\n",
                                       "trailing_separator": True})
        fmt = "%Y-%m-%dT%H:%M:%S"
        for key in ("start_utc", "end_utc"):
            self.assertRegex(meta[key], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        import calendar
        t0 = calendar.timegm(time.strptime(meta["start_utc"][:19], fmt)) + \
            int(meta["start_utc"][20:23]) / 1000
        t1 = calendar.timegm(time.strptime(meta["end_utc"][:19], fmt)) + \
            int(meta["end_utc"][20:23]) / 1000
        self.assertLessEqual(before - 0.001, t0)
        self.assertLessEqual(t0, t1)
        self.assertLessEqual(t1, after + 0.001)
        _, lines = rows_of(out)
        self.assertEqual(len(lines) - 2, meta["rows_written"])
        self.assertEqual(sorted(os.listdir(self.dir)), ["m.csv", "m.csv.json"])

    def test_standard_output_gets_a_record_only_where_one_is_named(self):
        r = run("capture", *BASE, cwd=self.dir)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(os.listdir(self.dir), [])
        self.assertTrue(r.stdout.startswith(b"CH0,\r\n"))
        named = self.path("named.json")
        self.assertEqual(run("capture", *BASE, "--metadata", named).returncode, 0)
        self.assertEqual(self.metadata(named)["rows_written"], 10)
        self.assertEqual(run("capture", *BASE, "--output", self.path("n.csv"),
                             "--no-metadata").returncode, 0)
        self.assertEqual(sorted(os.listdir(self.dir)), ["n.csv", "named.json"])

    def test_the_time_axis_rebuilt_from_the_record_matches_the_time_column(self):
        out = self.path("t.csv")
        r = run("capture", "--device", "AIO000", "--channels", "0,3", "--interval", "0.1",
                "--count", "300000", "--thinning", "2", "--time", "--exact", "--output", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        meta = self.metadata(out + ".json")
        self.assertTrue(meta["csv"]["time_column"])
        self.assertTrue(meta["csv"]["exact_values"])
        self.assertIsNone(meta["csv"]["decimals"])
        _, lines = rows_of(out)
        self.assertEqual(lines[0], b"TIME_S,CH0,CH3,")
        rows = lines[1:-1]
        self.assertEqual(len(rows), meta["rows_written"])
        self.assertEqual(len(rows), 100000)
        for k, row in enumerate(rows):
            t, v0, v3 = row.split(b",")
            # Row k is sample 3k, at 3k x 0.1 us: exact, with 7 decimals.
            tenths = 3 * k
            self.assertEqual(t, b"%d.%07d" % (tenths // 10**7, tenths % 10**7))
            self.assertAlmostEqual(float(t), k * meta["row_interval_s"], delta=1e-12)
            for text, channel in ((v0, 0), (v3, 3)):
                want = simulated(channel, 3 * k)
                self.assertEqual(f32(float(text)), want, row)  # reads back to the same float
                # and is the shortest text that does: one digit fewer does not
                digits = text.split(b"e")[0].lstrip(b"-").replace(b".", b"").strip(b"0")
                if len(digits) > 1:
                    shorter = b"%.*g" % (len(digits) - 1, want)
                    self.assertNotEqual(f32(float(shorter)), want, row)


class ProgressOnATerminal(Folder):
    def capture_on_a_terminal(self, *extra):
        import pty
        master, slave = pty.openpty()
        began = time.monotonic()
        p = subprocess.Popen([EXE, "capture", *replaced("--count", "1500000"), *extra],
                             stdout=subprocess.DEVNULL, stderr=slave, env=env_without_display())
        os.close(slave)
        seen = b""
        while True:
            try:
                piece = os.read(master, 65536)
            except OSError:  # the terminal's other end has closed
                break
            if not piece:
                break
            seen += piece
        p.wait(timeout=60)
        os.close(master)
        self.assertEqual(p.returncode, 0, seen)
        # The terminal turns each line feed into CR LF.
        return seen.replace(b"\r\n", b"\n"), time.monotonic() - began

    def test_one_line_on_standard_error_redrawn_at_most_ten_times_a_second(self):
        seen, seconds = self.capture_on_a_terminal()
        self.assertTrue(seen.startswith(b"\r"), seen[:80])
        self.assertTrue(seen.endswith(b"\n"), seen[-80:])
        self.assertEqual(seen.count(b"\n"), 1)
        draws = seen.split(b"\r")[1:]
        self.assertLessEqual(len(draws), 10 * seconds + 2)
        self.assertGreater(len(draws), 3)
        last = draws[-1].decode()
        self.assertRegex(last, r"^100%  1500000 of 1500000 samples  \S+ elapsed  [\d.]+ [kM]?"
                               r"samples/s  \S+ left")
        middle = draws[len(draws) // 2].decode()
        self.assertRegex(middle, r"^ ?\d?\d%  \d+ of 1500000 samples")

    def test_nothing_with_quiet(self):
        seen, _ = self.capture_on_a_terminal("--quiet")
        self.assertEqual(seen, b"")


def python_with_pandas():
    for python in (sys.executable, "/usr/bin/python3"):
        if os.path.exists(python) and subprocess.run(
                [python, "-c", "import pandas"], capture_output=True).returncode == 0:
            return python
    return None


class ReadmeLines(Folder):
    """The README's lines that rebuild the time axis, run on a real capture."""

    def test_they_give_row_k_the_time_k_times_the_row_interval(self):
        python = python_with_pandas()
        if not python:
            self.skipTest("pandas is not installed")
        readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "README.md")
        with open(readme, encoding="utf-8") as f:
            text = f.read()
        start = text.index("```python\n", text.index("The record beside the file"))
        code = text[start + len("```python\n"):text.index("```", start + 3)]
        out = self.path("run.csv")
        r = run("capture", "--device", "AIO000", "--channels", "1,3", "--interval", "2.5",
                "--count", "1001", "--thinning", "1", "--output", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        check = code + """
assert list(data.columns) == ["CH1", "CH3"], data.columns
assert len(data) == 501, len(data)
assert abs(data.index[500] - 500 * 2 * 2.5e-6) < 1e-15, data.index[500]
assert data["CH3"].iloc[1] == -9.998, data["CH3"].iloc[1]
print("ok")
"""
        r = subprocess.run([python, "-c", check], cwd=self.dir, capture_output=True, timeout=60)
        self.assertEqual(r.stdout, b"ok\n", r.stderr.decode())


class Devices(Folder):
    def test_every_simulated_device_is_listed_in_a_form_capture_takes(self):
        r = run("devices", "--driver", "simulator")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.decode().splitlines()
        self.assertEqual([l.split("\t")[:2] for l in lines],
                         [["simulator", "AIO00%d" % n] for n in range(8)])
        device = lines[3].split("\t")[1]
        self.assertEqual(run("capture", *replaced("--device", device)).returncode, 0)

    def test_a_driver_that_cannot_be_loaded_exits_2(self):
        r = run("devices", "--driver", "/nonexistent/libcaio.so")
        self.assertEqual(r.returncode, 2)
        self.assertIn("/nonexistent/libcaio.so", r.stderr.decode())


def demo_signal(channel, s):
    """libsigrok's demo analog patterns, as tests/program_sigrok_test.cpp has them."""
    k = s % 20
    if channel == 0:
        return -10.0 if s % 10 < 5 else 10.0
    if channel == 1:
        return 10.0 * math.sin(2.0 * math.pi * k / 20.0)
    if channel == 2:
        return 2.0 * k if k <= 5 else (20.0 - 2.0 * k if k <= 15 else 2.0 * k - 40.0)
    return k if k < 10 else k - 20.0


@unittest.skipUnless(os.path.isfile(os.path.join(DRIVERS, "sigrok", "libcaio.so")),
                     "the sigrok driver is not built")
class SigrokDemo(Folder):
    def test_four_channels_follow_the_demo_patterns(self):
        out = self.path("demo.csv")
        r = run("capture", "--driver", "sigrok", "--device", "demo:analog_channels=4",
                "--channels", "0,1,2,3", "--interval", "1", "--count", "2000",
                "--output", out, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        _, lines = rows_of(out)
        self.assertEqual(lines[0], b"CH0,CH1,CH2,CH3,")
        rows = lines[1:-1]
        self.assertEqual(len(rows), 2000)
        for s, row in enumerate(rows):
            values = [float(v) for v in row.split(b",")]
            for c in range(4):
                jump = c == 3 and s % 20 == 10  # either end of the sawtooth's jump
                got = abs(values[c]) if jump else values[c]
                self.assertAlmostEqual(got, 10.0 if jump else demo_signal(c, s),
                                       delta=0.0015, msg="sample %d, CH%d" % (s, c))
        meta = self.metadata(out + ".json")
        self.assertEqual(meta["driver"]["name"], "sigrok")
        self.assertEqual(meta["outcome"], "completed")

    def test_the_demo_device_is_listed(self):
        r = run("devices", "--driver", "sigrok", timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("demo", r.stdout.decode())


if __name__ == "__main__":
    del sys.argv[1:4]
    unittest.main(argv=[sys.argv[0], "-v"])
