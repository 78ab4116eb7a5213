#!/usr/bin/python3
"""The monkey: drives the real program on an X display with random input.

monkey.py EXE SECONDS SEED SCRATCH PRINT_TEMPLATE

Runs EXE round after round until SECONDS have passed. The controls and their
places come from the dialog's template, as PRINT_TEMPLATE (a program of the
build, tests/support/print_template.cpp) prints it, so every control the
template has is clicked. Each round starts the
program, sets a run size of its own (samples, interval, channels), then sends
random clicks on the controls and anywhere in the window, random keys and
texts, and answers every chooser and message box that opens at random (a new
file, the same file again, a pipe no one reads, /dev/full, a missing folder, a
cancel). A round ends by the program's own exit button or by the window
manager's close, sometimes in the middle of a run. Every action, key and
answer is logged; a failure names the last of them.

Fails (exit status 1) when the program crashes, prints a sanitizer report,
ends with a status other than 0, does not answer the window manager's ping for
10 s, does not end within a minute of its window being closed, or shows a
window other than a message box once its dialog has closed (a message box
then reports what a save that went on found, and is answered). Needs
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

# How often a control is clicked, against 1 for the others; the exit button
# rarely, so that rounds last.
CLICK_WEIGHTS = {"IDC_START": 6, "IDC_STOP": 4, "IDC_SAVE": 5, "IDOK": 0.2}
KEYS = ["Tab", "space", "Return", "Escape", "BackSpace", "Left", "Right", "Up", "Down",
        "Home", "End", "Delete", "1", "0", "a", "F1"]
TEXTS = ["0", "1", "10", "-5", "abc", "12abc", "1e39", "0.1", "2147483648", "AIO001", "AIO999",
         "99999999", "nan", " "]


class Failure(Exception):
    pass


def read_template(printer):
    """The dialog's size and its controls with an id: {name: (kind, centre)},
    in dialog units."""
    lines = subprocess.run([printer], check=True, capture_output=True, text=True).stdout.splitlines()
    head = lines[0].split()
    if head[0] != "dialog":
        raise Failure("%s printed no dialog template" % printer)
    size = (float(head[1]), float(head[2]))
    controls = {}
    for line in lines[1:]:
        name, kind, x, y, cx, cy = line.split()
        if name != "IDC_STATIC":
            controls[name] = (kind, (int(x) + int(cx) / 2, int(y) + int(cy) / 2))
    for needed in ("IDC_SAMPLE_COUNT", "IDC_SAMPLING_CLOCK", "IDC_CH1", "IDC_CH2", "IDC_CH3"):
        if needed not in controls:
            raise Failure("the template has no %s" % needed)
    return size, controls


class Monkey:
    def __init__(self, exe, seed, scratch, printer):
        self.exe = exe
        self.dialog_units, self.controls = read_template(printer)
        self.edits = [n for n, (kind, _) in self.controls.items() if kind == "edit"]
        self.program_name = os.path.splitext(os.path.basename(exe))[0]  # message boxes' caption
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
        u, v = self.controls[control][1]
        self.click(x + u * width / self.dialog_units[0], y + v * height / self.dialog_units[1])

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
        self.last.append("fill %s %r" % (control, text))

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
            self.last.append("answer %r: %s" % (self.name(w), target))
        else:
            key = ("Return" if choice < 0.7 else "Escape" if choice < 0.9
                   else self.rng.choice(["space", "Tab", "y", "n"]))
            self.key(key)
            self.last.append("answer %r: key %s" % (self.name(w), key))

    def action(self, main):
        r = self.rng.random()
        if r < 0.35:
            names = list(self.controls)
            control = self.rng.choices(names, [CLICK_WEIGHTS.get(c, 1) for c in names])[0]
            self.click_control(main, control)
            self.last.append("click " + control)
        elif r < 0.55:
            x, y, width, height = self.geometry(main)
            u, v = self.rng.random(), self.rng.random()
            self.click(x + u * width, y + v * height)
            self.last.append("click at %.0f, %.0f" % (u * self.dialog_units[0], v * self.dialog_units[1]))
        elif r < 0.8:
            key = self.rng.choice(KEYS)
            self.key(key)
            self.last.append("key " + key)
        elif r < 0.99:
            self.fill(main, self.rng.choice(self.edits), self.rng.choice(TEXTS))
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
        self.last.append("round %d" % self.rounds)
        self.fill(main, "IDC_SAMPLE_COUNT", samples)
        self.fill(main, "IDC_SAMPLING_CLOCK", interval)
        for ch in ("IDC_CH1", "IDC_CH2", "IDC_CH3"):
            if self.rng.random() < 0.4:
                self.click_control(main, ch)
                self.last.append("click " + ch)

        closed_at = None
        closing = False
        last_ping = time.monotonic()
        while proc.poll() is None:
            self.pump()
            now = time.monotonic()
            windows = self.shown()
            main = next((w for w in windows if self.name(w) == TITLE), None)
            if main is None:
                if closed_at is None:
                    closed_at = now
                    self.last.append("dialog closed")
                elif now - closed_at > END_LIMIT:
                    raise Failure("still running %.0f s after its window closed; shown: %s; last: %s"
                                  % (END_LIMIT, [self.name(w) for w in windows], self.last[-16:]))
                for w in windows:
                    if self.name(w) != self.program_name:
                        raise Failure("%r shown after the dialog closed; last: %s"
                                      % (self.name(w), self.last[-16:]))
                    # A save that went on reports its failure: acknowledged.
                    try:
                        self.focus(w)
                        self.key("Return")
                        self.last.append("answer %r after the close: key Return" % self.name(w))
                    except error.XError:
                        pass
                time.sleep(0.05)
                continue
            if now - last_ping > 0.5:
                self.answers(main, proc)
                last_ping = time.monotonic()
            if now > until:
                try:
                    self.close(main)
                    if not closing:
                        self.last.append("close at the round's end")
                        closing = True
                except error.XError:
                    pass
                for w in windows:
                    if w.id != main.id:
                        self.key("Escape")
                        self.last.append("key Escape at the round's end")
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
            del self.last[:-100]
            time.sleep(self.rng.choice([0.0, 0.01, 0.05, 0.2]))


def main():
    exe, seconds, seed, scratch, printer = (sys.argv[1], float(sys.argv[2]), int(sys.argv[3]),
                                            sys.argv[4], sys.argv[5])
    monkey = Monkey(exe, seed, scratch, printer)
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
