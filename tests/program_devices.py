#!/usr/bin/env python3
"""program_devices.py EXE LISTING_DRIVER: `vellobrin devices` as a process,
on listings that go wrong: a standard output that cannot take the list, a
driver that lists nothing, texts with control characters, a list without an
end. The simulated board makes the first case; the others need the test
library LISTING_DRIVER, since no real driver lists such things on demand.
"""
import os
import subprocess
import sys
import unittest

EXE, LISTING = (os.path.abspath(sys.argv[1]), sys.argv[2]) if len(sys.argv) > 2 else ("", "")


def run(*args, listing="", stdout=subprocess.PIPE):
    env = dict(os.environ, VELLOBRIN_TEST_LISTING=listing)
    return subprocess.run([EXE, "devices", *args], stdout=stdout, stderr=subprocess.PIPE,
                          timeout=60, env=env)


class Faults(unittest.TestCase):
    def test_each_fault_has_its_status_and_message(self):
        # (what, driver, listing, to /dev/full, status, lines of standard output, message)
        cases = [
            ("the simulator's list to a full disk", "simulator", "", True, 4, None,
             "vellobrin devices: the list cannot be written to standard output: "
             "No space left on device\n"),
            ("every driver's list to a full disk", None, "", True, 4, None,
             "the list cannot be written to standard output: No space left on device\n"),
            ("a list that fails at index 0", LISTING, "none", False, 0, [],
             "vellobrin devices: %s: no device listed (code 7: test fault 7)\n" % LISTING),
            ("control characters in names", LISTING, "controls", False, 0,
             [[LISTING, "tab\\tnew\\nline", "cr\\rdel\\x7f"],
              [LISTING, "esc\\x1b[31mred\\\\", "bad \\xff byte"]], ""),
            ("a list without an end", LISTING, "endless", False, 3,
             [[LISTING, "DEV%d" % i, "one more"] for i in range(1024)],
             "vellobrin devices: %s: the list is cut after 1024 devices; "
             "the driver did not end it\n" % LISTING),
        ]
        for what, driver, listing, full, status, lines, message in cases:
            with self.subTest(what):
                args = ["--driver", driver] if driver else []
                if full:
                    with open("/dev/full", "wb") as out:
                        r = run(*args, listing=listing, stdout=out)
                else:
                    r = run(*args, listing=listing)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertTrue(r.stderr.decode().endswith(message), r.stderr)
                if lines is not None:
                    text = r.stdout.decode()
                    self.assertEqual([l.split("\t") for l in text.splitlines()], lines)
                    self.assertEqual(text.count("\n"), len(lines))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
