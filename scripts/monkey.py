#!/usr/bin/python3
"""The monkey: drives the real program on an X display with random input.

monkey.py EXE SECONDS SEED SCRATCH

Runs EXE round after round until SECONDS have passed. Each round starts the
program, sets a run size of its own (samples, interval, channels), then sends
random clicks on the controls and anywhere in the window, random keys and
texts, and answers every chooser and message box that opens at random (a new
file, the same file again, a pipe no one reads, /dev/full, a missing folder, a
cancel). A round ends by the program's own exit button or by the window
manager's close, sometimes in the middle of a run.

Fails (exit status 1) when the program crashes, prints a sanitizer report,
ends with a status other than 0, does not answer the window manager's ping for
10 s, or does not end within a minute of its window being closed. Needs
python3-xlib and an X server with XTEST (Xvfb has it), and no window manager:
the monkey is the window manager, as far as the program needs one. It maps and
places windows as asked, sends the close, and pings, as desktops do to find a
window that is not responding (the answer reaches only the client that
redirects the root window's structure requests).
"""

import os
import random
import subprocess
import sys
import time

from Xlib import X, XK, display, error, protocol
from Xlib.ext import xtest

TITLE = "大量サンプルの一括取得"
ANSWER_LIMIT = 10.0  # seconds a window may leave a ping unanswered
END_LIMIT = 60.0  # seconds to end once the window is closed (a save goes on to its end)
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")

# Control centres in dialog units, in the 307 x 243 template (res/main_dialog.cpp).
DIALOG_UNITS = (307.0, 243.0)
CONTROLS = {
    "exit": (258, 117),
    "start": (258, 45),
    "stop": (258, 69),
    "save": (258, 93),
    "device": (111, 37),
    "ch0": (98, 59),
    "ch1": (128, 59),
    "ch2": (158, 59),
    "ch3": (188, 59),
    "interval": (111, 85),
    "samples": (111, 109),
    "thinning": (111, 133),
    "status": (153, 201),
}
KEYS = ["Tab", "space", "Return", "Escape", "BackSpace", "Left", "Right", "Up", "Down",
        "Home", "End", "Delete", "1", "0", "a", "F1"]
TEXTS = ["0", "1", "10", "-5", "abc", "12abc", "1e39", "0.1", "2147483648", "AIO001", "AIO999",
         "99999999", "nan", " "]


class Failure(Exception):
    pass


class Monkey:
    def __init__(self, exe, seed, scratch):
        self.exe = exe
        self.rng = random.Random(seed)
        self.scratch = scratch
        self.d = display.Display()
        self.root = self.d.screen().root
        self.root.change_attributes(
            event_mask=X.SubstructureNotifyMask | X.SubstructureRedirectMask)
        self.d.sync()
        self.wm_protocols = self.d.intern_atom("WM_PROTOCOLS")
        self.wm_delete = self.d.intern_atom("WM_DELETE_WINDOW")
        self.net_wm_ping = self.d.intern_atom("_NET_WM_PING")
        self.net_wm_name = self.d.intern_atom("_NET_WM_NAME")
        self.utf8 = self.d.intern_atom("UTF8_STRING")
        self.ping_serial = 1
        self.pongs = set()
        self.fifo = os.path.join(scratch, "pipe.csv")
        if not os.path.exists(self.fifo):
            os.mkfifo(self.fifo)
        self.d.set_error_handler(lambda *args: None)  # a window that went meanwhile
        self.rounds = 0
        self.actions = 0
        self.answered = 0
        self.last = []  # what was done lately, for a failure's message

    # --- the window manager's part ----------------------------------------------

    def pump(self):
        """Handles what reached the window manager: maps, placements, pongs."""
        while self.d.pending_events():
            e = self.d.next_event()
            try:
                if e.type == X.MapRequest:
                    e.window.map()
                elif e.type == X.ConfigureRequest:
                    fields = {}
                    for bit, name in ((X.CWX, "x"), (X.CWY, "y"), (X.CWWidth, "width"),
                                      (X.CWHeight, "height"), (X.CWBorderWidth, "border_width"),
                                      (X.CWStackMode, "stack_mode")):
                        if e.value_mask & bit:
                            fields[name] = getattr(e, name)
                    e.window.configure(**fields)
                elif (e.type == X.ClientMessage and e.client_type == self.wm_protocols
                      and e.data[1][0] == self.net_wm_ping):
                    self.pongs.add(e.data[1][1])
            except Exception:
                pass  # the window went meanwhile
        self.d.flush()

    # --- windows --------------------------------------------------------------

    def name(self, w):
        try:
            p = w.get_full_property(self.net_wm_name, self.utf8)
            if p:
                return p.value.decode("utf-8", "replace")
            n = w.get_wm_name()
            return n if isinstance(n, str) else (n or b"").decode("latin-1")
        except Exception:
            return ""

    def shown(self):
        """Mapped top-level windows of the program, newest last."""
        out = []
        for w in self.root.query_tree().children:
            try:
                if w.get_attributes().map_state == X.IsViewable and w.get_wm_protocols() is not None:
                    if self.wm_delete in (w.get_wm_protocols() or []):
                        out.append(w)
            except Exception:
                pass
        return out

    def viewable(self, w):
        try:
            return w.get_attributes().map_state == X.IsViewable
        except error.XError:
            return False

    def main_window(self):
        for w in self.shown():
            if self.name(w) == TITLE:
                return w
        return None

    def geometry(self, w):
        g = w.get_geometry()
        pos = w.translate_coords(self.root, 0, 0)
        return -pos.x, -pos.y, g.width, g.height

    # --- input ----------------------------------------------------------------

    def click(self, x, y):
        xtest.fake_input(self.d, X.MotionNotify, x=int(x), y=int(y))
        xtest.fake_input(self.d, X.ButtonPress, 1)
        xtest.fake_input(self.d, X.ButtonRelease, 1)
        self.d.sync()

    def click_control(self, w, control):
        x, y, width, height = self.geometry(w)
        u, v = CONTROLS[control]
        self.click(x + u * width / DIALOG_UNITS[0], y + v * height / DIALOG_UNITS[1])

    def key(self, name, ctrl=False):
        code = self.d.keysym_to_keycode(XK.string_to_keysym(name))
        if not code:
            return
        control = self.d.keysym_to_keycode(XK.XK_Control_L)
        if ctrl:
            xtest.fake_input(self.d, X.KeyPress, control)
        xtest.fake_input(self.d, X.KeyPress, code)
        xtest.fake_input(self.d, X.KeyRelease, code)
        if ctrl:
            xtest.fake_input(self.d, X.KeyRelease, control)
        self.d.sync()

    def type(self, text):
        names = {" ": "space", ".": "period", "-": "minus", "/": "slash", "+": "plus"}
        for c in text:
            self.key(names.get(c, c))

    def focus(self, w):
        w.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.d.sync()

    def fill(self, w, control, text):
        self.click_control(w, control)
        self.key("a", ctrl=True)
        self.type(text)

    def close(self, w):
        event = protocol.event.ClientMessage(window=w, client_type=self.wm_protocols,
                                             data=(32, [self.wm_delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(event)
        self.d.sync()

    def answers(self, w, proc):
        """True once w answers a ping; a Failure after ANSWER_LIMIT seconds."""
        serial = self.ping_serial
        self.ping_serial += 1
        event = protocol.event.ClientMessage(
            window=w, client_type=self.wm_protocols,
            data=(32, [self.net_wm_ping, serial, w.id, 0, 0]))
        try:
            w.send_event(event)
            self.d.sync()
        except Exception:
            return True  # gone meanwhile
        deadline = time.monotonic() + ANSWER_LIMIT
        while time.monotonic() < deadline:
            self.pump()
            if serial in self.pongs:
                self.pongs.discard(serial)
                return True
            if proc.poll() is not None or not self.viewable(w):
                return True  # ended, judged by its status, or its window closed
            time.sleep(0.01)
        raise Failure("the window did not answer for %.0f s" % ANSWER_LIMIT)

    # --- one round --------------------------------------------------------------

    def answer_modal(self, w):
        """Answers a chooser or message box at random."""
        self.focus(w)
        self.answered += 1
        choice = self.rng.random()
        if choice < 0.45:
            targets = [
                os.path.join(self.scratch, "out%d.csv" % self.rng.randrange(4)),
                os.path.join(self.scratch, "out0.csv"),
                self.fifo,
                "/dev/full",
                os.path.join(self.scratch, "missing", "x.csv"),
            ]
            self.key("a", ctrl=True)
            target = self.rng.choice(targets)
            self.type(target)
            self.key("Return")
            self.last.append("chooser " + target)
        elif choice < 0.7:
            self.key("Return")
        elif choice < 0.9:
            self.key("Escape")
        else:
            self.key(self.rng.choice(["space", "Tab", "y", "n"]))

    def action(self, main):
        r = self.rng.random()
        if r < 0.35:
            weights = {"start": 6, "stop": 4, "save": 5, "exit": 0.2}
            control = self.rng.choices(list(CONTROLS), [weights.get(c, 1) for c in CONTROLS])[0]
            self.click_control(main, control)
            self.last.append(control)
        elif r < 0.55:
            x, y, width, height = self.geometry(main)
            self.click(x + self.rng.random() * width, y + self.rng.random() * height)
        elif r < 0.8:
            self.key(self.rng.choice(KEYS))
        elif r < 0.99:
            self.fill(main, self.rng.choice(["samples", "interval", "thinning", "device"]),
                      self.rng.choice(TEXTS))
        else:
            self.close(main)
            self.last.append("close")
        self.actions += 1

    def round(self, until):
        self.rounds += 1
        log = os.path.join(self.scratch, "round%d.log" % self.rounds)
        with open(log, "wb") as out:
            # In the scratch folder: a chooser answered with its default name saves there.
            proc = subprocess.Popen([self.exe], stdout=out, stderr=subprocess.STDOUT, cwd=self.scratch,
                                    stdin=subprocess.DEVNULL)
        try:
            self.drive(proc, until)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        text = open(log, "rb").read().decode("utf-8", "replace")
        for mark in SANITIZER_MARKS:
            if mark in text:
                raise Failure("sanitizer report in round %d:\n%s" % (self.rounds, text[-6000:]))
        if proc.returncode != 0:
            raise Failure("round %d ended with status %d:\n%s"
                          % (self.rounds, proc.returncode, text[-3000:]))

    def drive(self, proc, until):
        deadline = time.monotonic() + 30
        main = None
        while main is None:
            if proc.poll() is not None:
                raise Failure("the program ended before showing its window")
            if time.monotonic() > deadline:
                raise Failure("no window within 30 s")
            time.sleep(0.1)
            self.pump()
            main = self.main_window()
        self.answers(main, proc)

        # The round's size: samples, interval and channels.
        samples = self.rng.choice(["100", "10000", "1000000"])
        interval = self.rng.choice(["0.1", "1", "100", "1000000"])
        self.last.append("size %s x %s us" % (samples, interval))
        self.fill(main, "samples", samples)
        self.fill(main, "interval", interval)
        for ch in ("ch1", "ch2", "ch3"):
            if self.rng.random() < 0.4:
                self.click_control(main, ch)

        closed_at = None
        last_ping = time.monotonic()
        while proc.poll() is None:
            self.pump()
            now = time.monotonic()
            windows = self.shown()
            main = next((w for w in windows if self.name(w) == TITLE), None)
            if main is None:
                if closed_at is None:
                    closed_at = now
                elif now - closed_at > END_LIMIT:
                    raise Failure("still running %.0f s after its window closed; shown: %s; last: %s"
                                  % (END_LIMIT, [self.name(w) for w in windows], self.last[-8:]))
                time.sleep(0.05)
                continue
            if now - last_ping > 0.5:
                self.answers(main, proc)
                last_ping = time.monotonic()
            if now > until:
                try:
                    self.close(main)
                except error.XError:
                    pass
                for w in windows:
                    if w.id != main.id:
                        self.key("Escape")
                time.sleep(0.05)
                continue
            modals = [w for w in windows if w.id != main.id]
            try:
                if modals:
                    self.answer_modal(modals[-1])
                else:
                    self.action(main)
            except error.XError:
                pass  # the window went between the look and the action
            time.sleep(self.rng.choice([0.0, 0.01, 0.05, 0.2]))


def main():
    exe, seconds, seed, scratch = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    monkey = Monkey(exe, seed, scratch)
    end = time.monotonic() + seconds
    try:
        while time.monotonic() < end:
            round_end = min(end, time.monotonic() + monkey.rng.uniform(3, 12))
            monkey.round(round_end)
    except Failure as failure:
        print("monkey: FAIL (seed %d, round %d, %d actions): %s"
              % (seed, monkey.rounds, monkey.actions, failure), file=sys.stderr)
        return 1
    print("monkey: OK: %d rounds, %d actions, %d choosers and message boxes answered, seed %d"
          % (monkey.rounds, monkey.actions, monkey.answered, seed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
