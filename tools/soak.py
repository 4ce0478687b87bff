#!/usr/bin/python3
"""Soak an emulated pondix DLL with a balance on a faulty line.

    /usr/bin/python3 tools/soak.py --lines 100000 --seed 1 --dll build/windows/pondix5.dll

The balance switches now and then between every format, unit, line end and
parity of tools/balance_sim.py. It streams or prints on demand as its
format does, answers a command now and then before a block, sends a break,
is switched off in the middle of a line while it streams and on again, and
now and then sends a line that cannot be read (bytes above 127 that no
parity explains, two numbers, a control byte between figures, a line too
long). Every mass is a value not sent before, so that a reading names the
one line it came from. The bytes reach the port as they take on the wire at
9600 baud; the host polls (ea(0) or ead(0)) at a pace of its own, mostly a
few times a second, sometimes after seconds of doing something else. The
line reports receive errors now and then (the bytes waiting then garbled,
cut short or followed by lost ones), the adapter is pulled out for a while,
a status query fails once. The tick counter wraps during the soak.

After every poll the answer must be what the reading rules give for the
bytes that reached the port, the faults the driver reported and the clock,
stated here again from outside the DLL (Expectation): the mass of the
newest weight line in grams read whole since the port opened and since the
last line in another unit, saying there is no mass or unreadable, the last
spoiled bytes, loss or silence; otherwise -777. What a line is, the soak
knows from the balance that sent it, not by parsing it. The exit status is
1 on any other answer, or if the DLL tried to open the port at other polls
than the rules say.

Controls, or the soak proves nothing: with the faults hidden from the DLL
(bytes garbled and lost, no error flag, no failed call) the readings must
go wrong (--silent-faults); and the expectation without the silence rule,
without the first line read whole after an idle open, or with breaks taken
for clean bytes must each disagree with the DLL at polls where the rules
agree with it.
"""

import argparse
import dataclasses
import datetime
import random
import sys
import time
from collections import Counter, deque
from dataclasses import dataclass, field
from decimal import Decimal
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from balance_sim import BREAK_RECEIVED, ENDINGS, FORMATS, Output, Reading, Units  # noqa: E402
from dllemu import (CE_BREAK, CE_FRAME, CE_IOE, CE_OVERRUN, CE_RXOVER,  # noqa: E402
                    CE_RXPARITY, Emulator, ScriptedLine, VirtualClock)
from dllemu.kernel32 import (ERROR_ACCESS_DENIED, ERROR_BAD_COMMAND,  # noqa: E402
                             ERROR_GEN_FAILURE, ERROR_OPERATION_ABORTED, NOPARITY,
                             ONESTOPBIT, TWOSTOPBITS)

RECEIVE_ERRORS = {CE_RXOVER: "overflow", CE_OVERRUN: "overrun", CE_RXPARITY: "parity",
                  CE_FRAME: "framing", CE_BREAK: "break", CE_IOE: "I/O error"}
UNPLUG_ERRORS = (ERROR_BAD_COMMAND, ERROR_OPERATION_ABORTED, ERROR_ACCESS_DENIED)
NOT_SERVED = -777

# The reading rules' figures.
TICKS = 1 << 32
REOPEN_MS = 1000           # between two attempts to open the port
HELD = 64                  # bytes of a line held; a longer line is unreadable
LONGEST = 66               # characters of the longest line and its ends
STREAM_GAP_MS = 1000       # weight lines at most this far apart stream...
STREAM_LINES = 3           # ...once this many came in a row
SILENCE_MS = 3000          # a streaming balance silent longer has no mass
CLASSES = {"mass": 1, "other-unit": 2, "no-mass": 3, "not-weight": 4, "unreadable": 5}

BYTE_MS = 10 / 9.6         # a byte at 9600 baud: 10 bits, at 8N1 as at 7 bits and parity
START = TICKS - 3_600_000  # the tick counter wraps an hour into the soak
BREAK = -2                 # what a break's NUL belongs to
UNKNOWN = "unknown"


def since(now, then):
    return (now - then) % TICKS


def coherent(raw):
    """A line whose bytes above 127, if any, one parity explains."""
    if all(b < 128 for b in raw):
        return True
    odd = [bin(b).count("1") & 1 for b in raw]
    return not any(odd) or all(odd) or all(b >= 128 for b in raw)


@dataclass(eq=False)
class Line:
    """One line the balance sent, as it meant it."""
    kind: str              # mass, other-unit, no-mass, not-weight, unreadable, cut
    grams: Decimal | None  # for mass
    length: int            # bytes of its text on the wire
    text: str
    fmt: str
    unit: str
    ending: str
    parity: str
    why: str = ""          # unreadable: what makes it so
    after_reply: bool = False
    fate: str = ""         # what became of it first


@dataclass
class Faults:
    """How often the line misbehaves."""
    error_rate: float = 0.02         # a receive error, at a poll with bytes waiting
    empty_error_rate: float = 0.002  # ... at a poll with nothing waiting
    outage_rate: float = 0.001       # the adapter is pulled out at the poll
    outage_ms: tuple = (200, 4000)   # for this long
    glitch_rate: float = 0.0005      # a status query fails once
    # False: garble and lose bytes without telling the DLL (a control run:
    # the readings must then go wrong, or the soak proves nothing).
    report: bool = True


@dataclass
class Habits:
    """How often the balance does what."""
    reply_rate: float = 0.03         # a block after a command's reply
    unreadable_rate: float = 0.012   # a weight line sent unreadable
    trouble_rate: float = 0.03       # overload, underload, error
    break_rate: float = 0.003        # a break between blocks
    off_rate: float = 0.02           # switched off, at a poll while it streams


@dataclass
class Figures:
    sent: Counter = field(default_factory=Counter)       # lines by kind, events
    unreadable: Counter = field(default_factory=Counter)  # unreadable lines sent, by why
    formats: Counter = field(default_factory=Counter)    # weight lines in grams by format
    units: Counter = field(default_factory=Counter)      # weight lines by unit
    endings: Counter = field(default_factory=Counter)    # lines by line end
    parities: Counter = field(default_factory=Counter)   # lines by parity
    faults: Counter = field(default_factory=Counter)
    flags: Counter = field(default_factory=Counter)      # receive errors by flag
    fates: Counter = field(default_factory=Counter)      # (kind, what became of it)
    minus_777: Counter = field(default_factory=Counter)  # polls rightly answering -777, by why
    checked: Counter = field(default_factory=Counter)    # events a right answer checked
    controls: Counter = field(default_factory=Counter)   # polls each control gets wrong
    bytes_sent: int = 0
    polls: int = 0
    host_pauses: int = 0             # polls more than a second after the one before
    open_attempts: int = 0           # as the rules count them
    reopens: int = 0                 # ports the DLL opened after the one at load
    open_mismatches: int = 0         # polls where the DLL's attempts differ from the rules'
    answered: int = 0                # weight lines that became the answer of a poll
    superseded: int = 0              # read, a newer line decided in the same poll
    silences: int = 0
    kept_through_silence: int = 0    # polls keeping a printed mass over more than 3 s
    undecided: int = 0               # polls the expectation cannot decide
    wrong: int = 0                   # polls answering a mass other than the expected one
    wrong_masses: set = field(default_factory=set)
    damaged_read: int = 0            # of them, a mass no whole line carried
    missed: int = 0                  # polls answering -777 where a mass was expected
    missed_lines: set = field(default_factory=set)
    seconds: float = 0.0
    simulated_ms: int = 0
    wrapped: bool = False
    examples: list = field(default_factory=list)

    @property
    def failures(self):
        return self.wrong + self.missed + self.open_mismatches + self.undecided

    def report(self):
        s, f, faults = self.sent, self.fates, self.faults

        def by(counter):
            return ", ".join(f"{k} {v}" for k, v in sorted(counter.items()))

        cut = Counter({what: n for (kind, what), n in f.items() if kind == "cut"})

        rows = [
            ("weight lines sent (grams)", s["mass"]),
            ("  by format", by(self.formats)),
            ("weight lines by unit", by(self.units)),
            ("lines by line end", by(self.endings)),
            ("lines by parity", by(self.parities)),
            ("other-unit lines sent", s["other-unit"]),
            ("no-mass lines sent", s["no-mass"]),
            ("unreadable lines sent", f"{s['unreadable']} ({by(self.unreadable)})"),
            ("lines about something else sent", s["not-weight"]),
            ("empty lines sent", s["blank"]),
            ("command replies before a block", s["reply"]),
            ("breaks sent", s["break"]),
            ("switched off mid-line, then on", s["off"]),
            ("bytes sent", self.bytes_sent),
            ("simulated time", f"{self.simulated_ms / 3600000:.1f} h"
                               + (", tick counter wrapped" if self.wrapped else "")),
            ("polls", self.polls),
            ("  more than 1 s after the one before", self.host_pauses),
            ("receive errors injected", f"{faults['errors']} ({by(self.flags)})"),
            ("  with nothing waiting", faults["empty errors"]),
            ("bytes garbled / lost to errors", f"{faults['garbled']} / {faults['lost']}"),
            ("adapter unplugged and replugged", faults["unplugs"]),
            ("status queries failed once", faults["glitches"]),
            ("open attempts (the rules' count)", self.open_attempts),
            ("port opened again by the DLL", self.reopens),
            ("polls opening other than the rules", self.open_mismatches),
            ("weight lines read", f[("mass", "read")]),
            ("  became the answer of a poll", self.answered),
            ("  superseded in their poll", self.superseded),
            ("  first after an idle open", self.checked["idle open: first line read"]),
            ("lines that made it -777", f"{f[('other-unit', 'read')]} other unit, "
                                        f"{f[('no-mass', 'read')]} no mass, "
                                        f"{f[('unreadable', 'read')]} unreadable"),
            ("weight lines not read", sum(v for (k, w), v in f.items()
                                          if k == "mass" and w != "read")),
            ("  first after an open", f[("mass", "tail: open")]),
            ("  spoiled by a receive error or break", f[("mass", "spoiled")]),
            ("  first after spoiled bytes", f[("mass", "tail: spoiled")]),
            ("  first after a silence", f[("mass", "tail: silence")]),
            ("  lost with the port", f[("mass", "lost")]),
            ("lines cut by a switch-off", f"{s['cut']} ({by(cut)})"),
            ("silences (streaming, then over 3 s)", self.silences),
            ("polls keeping a printed mass over 3 s", self.kept_through_silence),
            ("polls rightly answering -777", sum(self.minus_777.values())),
        ]
        rows += [(f"  {why}", n) for why, n in self.minus_777.most_common()]
        rows += [
            ("polls undecided", self.undecided),
            ("lines missed (polls / lines)", f"{self.missed} / {len(self.missed_lines)}"),
            ("wrong readings (polls / masses)", f"{self.wrong} / {len(self.wrong_masses)}"),
            ("  a mass no whole line carried", self.damaged_read),
            ("controls wrong where the rules are right", by(self.controls)),
            ("seconds", round(self.seconds, 1)),
        ]
        width = max(len(name) for name, _ in rows)
        out = [f"{name:<{width}}  {value}".rstrip() for name, value in rows]
        out.append(f"checked: {by(self.checked)}")
        out += [f"! {e}" for e in self.examples]
        return "\n".join(out)


class Expectation:
    """The reading rules, stated again from outside the DLL: what it must
    answer after each drain, from the bytes that reached the port (each
    with the line the balance meant it for), the error flags, the device and
    the clock. silence, idle or breaks False leaves that rule out (controls)."""

    def __init__(self, lines, idle_ms, silence=True, idle=True, breaks=True, fate=None):
        self.lines = lines
        self.idle_ms = idle_ms
        self.silence, self.idle, self.breaks = silence, idle, breaks
        self.fate = fate or (lambda owners, what: None)
        self.open = False
        self.last_attempt = None
        self.grams = None          # the answer: grams, None for -777, or UNKNOWN
        self.line = None           # the line it came from
        self.why = "nothing read yet"
        self.tail = None           # why the bytes up to the next line end are not read
        self.idle_pending = False  # opened, nothing come since
        self.whole = False         # the balance was idle at the open: its next line is whole
        self.opened_at = 0
        self.cur = bytearray()     # the line in progress, and the line each byte is of
        self.owners = []
        self.count = 0             # weight lines in a row, each within a second
        self.last_weight = 0
        self.last_complete = 0     # the last drain with a complete line or suspect bytes
        self.events = []           # this drain's: (tag, whether it decides the answer)
        self.read = []             # weight lines read in this drain

    @property
    def streaming(self):
        return self.count >= STREAM_LINES

    def no_mass(self, why, tag=None):
        self.grams, self.line, self.why = None, None, why
        self.events.append((tag or why, True))

    def discard(self, what, pieces=()):
        self.fate(self.owners + [o for _, _, o in pieces], what)
        self.cur, self.owners = bytearray(), []

    def load(self, t, present):
        self.last_attempt = t
        if present:
            self.opens(t)

    def opens(self, t):
        self.open = True
        self.opened_at = t
        self.idle_pending = True
        self.tail, self.whole = "open", False
        # Nothing is known of a balance the port has just found again.
        self.count = 0
        self.discard("lost")
        self.grams, self.line, self.why = None, None, "nothing read since the port opened"

    def drain(self, t, present, alive, pieces, flag):
        """One poll at tick t: pieces [(tick, byte, owner)] came since the
        last; flag: None, "error" or "break", reported by the status query;
        alive: the open port works. Returns whether the DLL must try to
        open the port."""
        self.events, self.read = [], []
        if not self.open:
            if self.grams is not None or self.why != "port lost or closed":
                self.no_mass("port lost or closed")
            attempted = self.last_attempt is None or since(t, self.last_attempt) >= REOPEN_MS
            if attempted:
                self.last_attempt = t
                if present:
                    self.opens(t)
                    self.events.append(("port opened", False))
            # What came before the open is gone.
            self.fate([o for _, _, o in pieces], "lost")
            return attempted
        if not alive:
            self.open = False
            self.discard("lost", pieces)
            self.no_mass("port lost or closed")
            return False
        brought = False
        if flag == "error" or (flag == "break" and self.breaks):
            # A suspect block, even of no bytes: the line was at work.
            brought = True
            self.idle_pending = self.idle_pending and not pieces
            self.discard("spoiled", pieces)
            self.tail, self.whole = "spoiled", False
            self.no_mass("spoiled bytes", "break" if flag == "break" else "receive error")
        elif not pieces:
            if self.idle and self.idle_pending and since(t, self.opened_at) >= self.idle_ms:
                self.tail, self.whole = None, True
                self.idle_pending = False
                self.events.append(("idle open", False))
        else:
            self.idle_pending = False
            for _, b, owner in pieces:
                if (b & 0x7F) in (10, 13):
                    brought = True
                    self.line_end(t)
                else:
                    self.cur.append(b)
                    self.owners.append(owner)
        if brought:
            self.last_complete = t
        elif self.silence and self.streaming and since(t, self.last_complete) > SILENCE_MS:
            self.discard("silenced")
            self.tail, self.whole = "silence", False
            self.count = 0
            self.no_mass("silence")
        return False

    def line_end(self, t):
        raw, owners = bytes(self.cur), self.owners
        self.cur, self.owners = bytearray(), []
        if self.tail:
            why, self.tail = self.tail, None
            self.fate(owners, f"tail: {why}")
            if any(o >= 0 and self.lines[o].kind == "mass" for o in owners):
                self.events.append((f"first line after {why} not read", False))
            return
        whole, self.whole = self.whole, False
        kind, i = self.classify(raw, owners)
        self.fate(owners, "read")
        if kind is UNKNOWN:
            self.grams, self.line, self.why = UNKNOWN, None, "undecided"
            self.events.append(("undecided", True))
            return
        c = CLASSES[kind]
        if c == 1:
            self.grams, self.line = self.lines[i].grams, i
            # Lines of one drain are 0 ms apart.
            self.count = self.count + 1 if (self.count and since(t, self.last_weight)
                                            <= STREAM_GAP_MS) else 1
            self.last_weight = t
            self.read.append(i)
            self.events.append((("mass", i, whole), True))
        elif c != 4:
            why = {2: "other unit", 3: "no mass"}.get(c) or \
                f"unreadable: {self.lines[i].why if i is not None else 'too long'}"
            self.no_mass(why, ("line", i, why))

    def classify(self, raw, owners):
        """The kind of a whole line, from what the balance meant; UNKNOWN
        where it joined two of its lines or left one in part."""
        texts = [o for o in owners if o >= 0]
        mine = set(texts)
        if len(raw) > HELD:
            return "unreadable", (texts[0] if len(mine) == 1 else None)
        if not mine:
            return "not-weight", None   # frame and control bytes, a break's NUL
        i = texts[0]
        line = self.lines[i]
        if len(mine) > 1 or len(texts) != line.length or line.kind == "cut":
            return UNKNOWN, None
        if not coherent(raw) and line.why != "bit 7":
            return UNKNOWN, None
        return line.kind, i


class Balance:
    """The balance: runs of blocks in one setup (format, unit, decimals,
    line end, parity), each switch after a pause, every mass a value not
    sent before."""

    ENDINGS = {"crlf": 6, "cr": 2, "frame": 2}
    PARITIES = {"none": 5, "even": 2, "odd": 2, "mark": 2}

    def __init__(self, rng, soak, start, habits):
        self.rng = rng
        self.soak = soak
        self.habits = habits
        self.t = float(start)    # when the next block starts
        self.left = 0            # blocks left in this setup
        self.sent_in_run = 0
        self.run = 0
        self.setup = None
        self.used = set()
        self.off = None          # switched off in the next block, for this long
        self.on_at = None        # when it is on again
        self.cut_at = None       # when the cut line's last byte is in
        self.last_byte = 0x0A

    @staticmethod
    def clock(at):
        # GLP blocks print a date and time: fixed, so that a seed gives one wire.
        return datetime.datetime(2026, 12, 11, 10, 15, 32)

    def until(self, t):
        """Send every block that starts by tick t."""
        while self.t <= t:
            self.next()

    @property
    def streamed(self):
        return self.setup is not None and self.setup["fmt"].streamed

    def choose(self):
        rng = self.rng
        name = rng.choice(list(FORMATS))
        kind = FORMATS[name]
        r = rng.random()
        if r < 0.7:
            unit = "g"
        elif r < 0.85:
            unit = "kg"
        else:
            unit = rng.choice([u for u in kind.units if u not in ("g", "kg")])
        fmt = kind(units=Units(unit=unit, decimals=rng.choice((1, 2, 3)),
                               comma=rng.random() < 0.1),
                   blank_lines=rng.choice((0, 1, 2, 2)), clock=self.clock)
        ending = rng.choices(list(self.ENDINGS), list(self.ENDINGS.values()))[0]
        parity = rng.choices(list(self.PARITIES), list(self.PARITIES.values()))[0]
        # A frame byte after the last line end (ETX, EOT) starts the next
        # line with the parity it went out with.
        if self.setup and (self.last_byte & 0x7F) not in (10, 13):
            parity = self.setup["parity"]
        self.run += 1
        self.setup = dict(fmt=fmt, name=name, unit=unit, ending=ending, parity=parity,
                          output=Output(ENDINGS[ending], parity),
                          period=1000 / rng.choice((2, 4, 5, 5, 8, 10)))
        self.left = rng.randint(5, 60) if fmt.streamed else rng.randint(3, 20)
        self.sent_in_run = 0
        self.soak.fig.sent["setups"] += 1
        # The operator changes the settings: a pause.
        self.t += rng.uniform(200, 6000)

    def grams(self, fmt):
        decimals = fmt.u.decimals
        for attempt in range(50):
            top = self.rng.choice((10, 1000, 100000) if attempt < 25 else (10,))
            mg = self.rng.randrange(1, top * 10 ** decimals) * 10 ** (3 - decimals)
            if self.rng.random() < 0.1:
                mg = -mg
            # -777 mg or g means "not served".
            if mg in self.used or mg in (-777, -777000):
                continue
            value = Decimal(mg).scaleb(-3).quantize(Decimal(1).scaleb(-decimals))
            try:
                fmt.check(value)
            except ValueError:
                continue
            self.used.add(mg)
            return value
        raise RuntimeError(f"no mass fits the {fmt.name} format")

    def reading(self):
        rng, fmt = self.rng, self.setup["fmt"]
        reply = rng.random() < self.habits.reply_rate
        if rng.random() < self.habits.trouble_rate:
            return Reading(0, rng.choice(("OL", "UL", "ERR")), None, True, False, self.run,
                           reply=reply)
        return Reading(0, "mass", self.grams(fmt), rng.random() < 0.8, rng.random() < 0.2,
                       self.run, reply=reply)

    def next(self):
        if self.left == 0:
            self.choose()
            return
        s, rng = self.setup, self.rng
        if self.off is None and rng.random() < self.habits.break_rate:
            self.soak.push([(self.t + BYTE_MS, BREAK_RECEIVED[0], BREAK)])
            self.soak.fig.sent["break"] += 1
            self.last_byte = BREAK_RECEIVED[0]
            self.t += BYTE_MS + rng.uniform(50, 1500)
            return
        r = self.reading()
        if self.off is not None:
            # Off in the middle of this block's weight line; on again later.
            self.cut_at = self.send(s["output"].cut(s["fmt"], r))
            self.t = self.on_at = self.cut_at + self.off
            self.off = None
            self.soak.fig.sent["off"] += 1
            return
        lines = s["output"].lines(s["fmt"], r)
        if r.kind == "mass" and rng.random() < self.habits.unreadable_rate:
            lines = self.spoil(lines)
        end = self.send(lines)
        self.left -= 1
        self.sent_in_run += 1
        if s["fmt"].streamed:
            self.t = max(self.t + s["period"], end)
        elif rng.random() < 0.8:
            self.t = end + rng.uniform(300, 2500)     # printed on demand
        else:
            self.t = end + rng.uniform(2500, 15000)

    def spoil(self, lines):
        """The block with its weight line made unreadable."""
        rng = self.rng
        at = next(i for i, ln in enumerate(lines) if ln.kind in ("mass", "other-unit"))
        text = lines[at].text
        pairs = [i for i in range(len(text) - 1) if text[i].isdigit() and text[i + 1].isdigit()]
        why = rng.choice(["two numbers", "too long", "bit 7"] + (["control byte"] if pairs else []))
        if why == "two numbers":
            text = f"{text} {rng.randint(1, 99)}"
        elif why == "too long":
            text = " " * (HELD + 1 - len(text) + rng.randint(0, 10)) + text
        elif why == "control byte":
            i = rng.choice(pairs) + 1
            control = rng.choice([c for c in range(32) if c not in (10, 13)] + [127])
            text = text[:i] + chr(control) + text[i:]
        spoiled = dataclasses.replace(lines[at], text=text, kind="unreadable", value=None)
        spoiled.why = why
        return lines[:at] + [spoiled] + lines[at + 1:]

    def send(self, lines):
        """Put a block on the wire from self.t; returns when its last byte is in."""
        s, soak = self.setup, self.soak
        out = s["output"]
        pieces = []
        after_reply = False
        for sent in lines:
            why = getattr(sent, "why", "")
            data = bytearray(out.encode([sent]))
            first = len(sent.before) + len(out.ending.start)
            if why == "bit 7" and not self.flip(data, first, len(sent.text)):
                sent = dataclasses.replace(sent, text=f"{sent.text} 7")
                why = sent.why = "two numbers"
                data = bytearray(out.encode([sent]))
            owners = [-1] * len(data)
            if sent.text:
                index = soak.register(sent, s, why, after_reply)
                owners[first:first + len(sent.text)] = [index] * len(sent.text)
            elif sent.kind == "blank":
                soak.fig.sent["blank"] += 1
            after_reply = sent.reply
            pieces += [(self.t + (len(pieces) + 1) * BYTE_MS, b, o) for b, o in zip(data, owners)]
        soak.push(pieces)
        if pieces:
            self.last_byte = pieces[-1][1]
        return self.t + len(pieces) * BYTE_MS

    def flip(self, data, first, n):
        """Bit 7 of one byte of the text changed so that no parity explains
        the line, a figure left as it is (like "12.345 µg")."""
        for _ in range(20):
            i = self.rng.randrange(first, first + n)
            trial = bytearray(data[first:first + n])
            trial[i - first] ^= 0x80
            if not coherent(trial) and any(0x30 <= b <= 0x39 for b in trial):
                data[i] ^= 0x80
                return True
        return False


class Soak:
    def __init__(self, dll, lines, seed, faults=None, habits=None, count_instructions=False):
        self.rng = random.Random(seed)
        self.faults = faults or Faults()
        self.habits = habits or Habits()
        self.target = lines
        self.fig = Figures()
        self.clock = VirtualClock(start=START, step=0)
        self.line = ScriptedLine(clock=self.clock)
        self.emu = Emulator.load(dll, backend=self.line, clock=self.clock,
                                 count_instructions=count_instructions)
        self.lines = []            # every line sent with text
        self.by_mg = {}            # a mass in mg -> its line
        self.wire = deque()        # (tick, byte, line) sent, not yet arrived
        self.balance = Balance(self.rng, self, START - self.rng.uniform(0, 3000), self.habits)
        self.recent = deque(maxlen=5)
        self.out_until = None      # unplugged until this tick
        self.answer_line = None
        self.right = True          # the last poll answered as the rules say
        self.flag_name = None

        self.emu.attach()
        dcb = self.line.dcb
        bits = (1 + dcb.ByteSize + (dcb.Parity != NOPARITY)
                + {ONESTOPBIT: 1, TWOSTOPBITS: 2}.get(dcb.StopBits, 1.5))
        idle_ms = -(-LONGEST * bits * 1000 // dcb.BaudRate)
        self.rules = Expectation(self.lines, idle_ms, fate=self.fate)
        self.controls = {
            "without the silence rule": Expectation(self.lines, idle_ms, silence=False),
            "without the idle open": Expectation(self.lines, idle_ms, idle=False),
            "breaks taken for clean bytes": Expectation(self.lines, idle_ms, breaks=False),
        }
        t = self.clock.now
        for model in self.models():
            model.load(t, present=True)
        self.fig.open_attempts += 1
        attempts, opened = self.opens()
        if (attempts, opened) != (1, 1):
            self.fig.open_mismatches += 1
            self.example(f"at load the DLL made {attempts} attempts to open the port")
        # What the balance sent before the load is gone.
        self.balance.until(t)
        self.fate([o for _, _, o in self.take(t)], "lost")

    def models(self):
        return [self.rules, *self.controls.values()]

    # --- the wire ---
    def register(self, sent, setup, why, after_reply):
        kind = "cut" if sent.cut else sent.kind
        line = Line(kind, sent.value if kind == "mass" else None, len(sent.text), sent.text,
                    setup["name"], sent.unit or "", setup["ending"], setup["parity"], why,
                    after_reply)
        self.lines.append(line)
        fig = self.fig
        fig.sent[kind] += 1
        fig.sent["reply"] += sent.reply
        fig.endings[line.ending] += 1
        fig.parities[line.parity] += 1
        if kind == "unreadable":
            fig.unreadable[why] += 1
        if kind in ("mass", "other-unit"):
            fig.units[setup["unit"]] += 1
        if kind == "mass":
            fig.formats[line.fmt] += 1
            self.by_mg[int(line.grams * 1000)] = len(self.lines) - 1
        return len(self.lines) - 1

    def push(self, pieces):
        self.wire.extend((int(at), b, o) for at, b, o in pieces)
        self.fig.bytes_sent += len(pieces)

    def take(self, t):
        out = []
        while self.wire and self.wire[0][0] <= t:
            out.append(self.wire.popleft())
        return out

    def fate(self, owners, what):
        for o in set(owners):
            if o >= 0 and not self.lines[o].fate:
                line = self.lines[o]
                line.fate = what
                self.fig.fates[(line.kind, what)] += 1

    # --- the host ---
    def interval(self):
        rng = self.rng
        r = rng.random()
        if r < 0.7:
            ms = rng.randint(40, 300)
        elif r < 0.95:
            ms = rng.randint(300, 900)
        else:
            ms = rng.randint(1000, 6000)    # the host busy with something else
        if self.switched_off():
            # While the balance is off the host polls often enough to see the
            # silence before it is on again.
            ms = min(ms, 900)
        return ms

    def switched_off(self):
        b = self.balance
        return b.off is not None or (b.on_at is not None and self.clock.now < b.on_at)

    def poll(self, calm=False):
        fig, rng, line, rules, b = self.fig, self.rng, self.line, self.rules, self.balance
        faults = Faults(0, 0, 0, (0, 0), 0, self.faults.report) if calm else self.faults
        report = faults.report
        t = self.clock.now + self.interval()
        fig.host_pauses += t - self.clock.now > 1000
        b.until(t)
        pieces = self.take(t)
        self.clock.now = t
        fig.simulated_ms = t - START
        fig.wrapped = t >= TICKS
        # alive: the port the rules say is open works at this poll.
        alive = rules.open
        # From a switch-off to its cut line the port stays: a port opened
        # again in between would read the cut line as a whole one.
        steady = b.off is not None or (b.cut_at is not None and t <= b.cut_at)
        if self.out_until is None and not steady and rng.random() < faults.outage_rate:
            fig.faults["unplugs"] += 1
            self.out_until = t + rng.randint(*faults.outage_ms)
            self.recent.append((fig.polls + 1, "unplugged"))
            if report:
                line.unplug(rng.choice(UNPLUG_ERRORS))
            alive = False
        elif self.out_until is not None and t >= self.out_until:
            self.out_until = None
            self.recent.append((fig.polls + 1, "replugged"))
            if report:
                line.replug()
        present = self.out_until is None
        flag = self.flag_name = None
        if alive and not steady and rng.random() < faults.glitch_rate:
            fig.faults["glitches"] += 1
            self.recent.append((fig.polls + 1, "status query fails"))
            alive = False
            if report:
                line.glitch(ERROR_GEN_FAILURE)
        elif alive and (rng.random() < faults.error_rate if pieces else
                        (not rules.idle_pending and rng.random() < faults.empty_error_rate)):
            bit = rng.choice(list(RECEIVE_ERRORS))
            flag, self.flag_name = "error", RECEIVE_ERRORS[bit]
            fig.faults["errors"] += 1
            fig.faults["empty errors"] += not pieces
            fig.flags[self.flag_name] += 1
            self.recent.append((fig.polls + 1, f"error {bit:#x}"))
            if report:
                line.inject_errors(bit)
            pieces = self.garble(pieces)
        elif alive and any(o == BREAK for _, _, o in pieces):
            flag = "break"
            if report:
                line.inject_errors(CE_BREAK)
        # Told of every fault, the line itself loses what it must; not told,
        # the bytes the rules count as lost vanish unseen.
        if report or alive:
            data = bytes(b for _, b, _ in pieces)
            if data:
                line.feed(data)
                self.recent.append((fig.polls + 1, t % TICKS, data[-40:]))
        attempt = False
        for model in self.models():
            attempted = model.drain(t, present, alive, pieces, flag)
            if model is rules:
                attempt = attempted
        fig.open_attempts += attempt
        fig.silences += any(tag == "silence" for tag, _ in rules.events)
        self.check(attempt)
        self.maybe_switch_off()

    def garble(self, pieces):
        """What a receive error leaves of the bytes waiting."""
        rng, fig = self.rng, self.fig
        pieces = list(pieces)
        if pieces and rng.random() < 0.5:
            for _ in range(rng.randint(1, 3)):
                k = rng.randrange(len(pieces))
                at, old, o = pieces[k]
                new = rng.choice(b"0123456789.,-+ gk\n\r" + bytes([rng.randrange(256)]))
                if new != old:
                    pieces[k] = (at, new, o)
                    fig.faults["garbled"] += 1
        if pieces and rng.random() < 0.5:
            k = rng.randrange(len(pieces))
            gone = pieces[k:k + rng.randint(1, 8)]
            self.fate([o for _, _, o in gone], "lost")
            fig.faults["lost"] += len(gone)
            del pieces[k:k + len(gone)]
        if rng.random() < 0.3:
            # An overrun: bytes after those waiting never arrive.
            gap = [self.wire.popleft() for _ in range(min(rng.randint(1, 30), len(self.wire)))]
            self.fate([o for _, _, o in gap], "lost")
            fig.faults["lost"] += len(gap)
        return pieces

    def maybe_switch_off(self):
        """Switch the balance off in the middle of its next weight line, if it
        streams now: the silence must come while that line is in progress."""
        b, rules, now = self.balance, self.rules, self.clock.now
        if (rules.open and rules.streaming and b.streamed and b.sent_in_run and b.left > 1
                and not self.switched_off()
                and since(now, rules.last_complete) < 1000 and b.t < now + 1000
                and self.rng.random() < self.habits.off_rate):
            b.off = self.rng.uniform(5500, 12000)

    def opens(self):
        """(attempts, successes) of opening the port since the last call."""
        log = self.emu.kernel32.log
        calls = [c for c in log if c.name == "CreateFileA"]
        log.clear()
        return len(calls), sum(1 for c in calls if c.result != 0xFFFFFFFF)

    # --- one answer ---
    def ask(self):
        self.fig.polls += 1
        if self.rng.random() < 0.5:
            return self.emu.call_register("ea", 0).eax_signed, "ea"
        return self.emu.call_register("ead", 0, returns="double").st0_float, "ead"

    @staticmethod
    def value(expected, how):
        if expected is None:
            return NOT_SERVED
        return int(expected * 1000) if how == "ea" else float(expected)

    def mass_line(self, got, how):
        mg = got if how == "ea" else got * 1000
        return self.by_mg.get(round(mg)) if mg == round(mg) else None

    def check(self, attempt):
        fig, rules = self.fig, self.rules
        got, how = self.ask()
        attempts, opened = self.opens()
        fig.reopens += opened
        if attempts != attempt:
            fig.open_mismatches += 1
            self.example(f"the DLL made {attempts} attempts to open the port, the rules "
                         f"{int(attempt)}")
        expected = rules.grams
        if expected is UNKNOWN:
            fig.undecided += 1
            self.example(f"a line the soak cannot name was read ({how}(0) gave {got})")
            return
        episode, self.right = self.right, got == self.value(expected, how)
        if self.right:
            self.tally(got)
            for name, model in self.controls.items():
                if model.grams is not UNKNOWN and got != self.value(model.grams, how):
                    fig.controls[name] += 1
        elif got == NOT_SERVED:
            fig.missed += 1
            fig.missed_lines.add(rules.line)
            if episode:
                self.example(f"{how}(0) gave -777, expected {expected} g from line {rules.line} "
                             f"{self.text(rules.line)!r}")
        else:
            fig.wrong += 1
            fig.wrong_masses.add(got)
            source = self.mass_line(got, how)
            fig.damaged_read += source is None or self.lines[source].fate in ("lost", "spoiled")
            if episode:
                said = (f"line {source} {self.text(source)!r} ({self.lines[source].fate})"
                        if source is not None else "no line")
                want = f"{expected} g" if expected is not None else f"-777 ({rules.why})"
                self.example(f"{how}(0) gave {got} from {said}, expected {want}")

    def tally(self, got):
        """The poll answered right: count what it checked, the events from
        the last one that decided the answer on."""
        fig, rules = self.fig, self.rules
        if got == NOT_SERVED:
            fig.minus_777[rules.why] += 1
        deciding = [i for i, (_, d) in enumerate(rules.events) if d]
        for tag, _ in rules.events[deciding[-1] if deciding else 0:]:
            if isinstance(tag, tuple) and tag[0] == "mass":
                line = self.lines[tag[1]]
                for what in (f"format {line.fmt}", f"unit {line.unit}", f"end {line.ending}",
                             f"parity {line.parity}"):
                    fig.checked[what] += 1
                fig.checked["weight line after a reply"] += line.after_reply
                fig.checked["idle open: first line read"] += tag[2]
            elif isinstance(tag, tuple):
                fig.checked[tag[2]] += 1
                if tag[2] == "other unit":
                    fig.checked[f"unit {self.lines[tag[1]].unit}"] += 1
            elif tag == "silence":
                fig.checked["silence: switched off" if self.switched_off()
                            else "silence: stopped streaming"] += 1
            elif tag == "receive error":
                fig.checked[f"receive error: {self.flag_name}"] += 1
            else:
                fig.checked[tag] += 1
        fig.superseded += sum(1 for i in rules.read if i != rules.line)
        if rules.line is not None and rules.line != self.answer_line:
            fig.answered += 1
        self.answer_line = rules.line
        if (rules.grams is not None and not rules.streaming
                and since(self.clock.now, rules.last_complete) > SILENCE_MS):
            fig.kept_through_silence += 1

    def text(self, i):
        return self.lines[i].text if i is not None else None

    def example(self, what):
        if len(self.fig.examples) < 12:
            self.fig.examples.append(f"poll {self.fig.polls} (tick {self.clock.now % TICKS}): "
                                     f"{what}; recent: {list(self.recent)}")

    def run(self):
        t0 = time.monotonic()
        while self.fig.sent["mass"] < self.target:
            self.poll()
        # Settle: plug back in, let the port open again, read what is left.
        while self.out_until is not None or not self.rules.open:
            self.poll(calm=True)
        for _ in range(20):
            self.poll(calm=True)
        self.fig.seconds = time.monotonic() - t0
        return self.fig


def run(dll, lines, seed, faults=None, habits=None):
    """Figures of one soak of `lines` weight lines through the DLL at `dll`."""
    return Soak(dll, lines, seed, faults, habits).run()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dll", default=str(Path(__file__).resolve().parents[1]
                                             / "build" / "windows" / "pondix5.dll"))
    parser.add_argument("--lines", type=int, default=100000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--error-rate", type=float, default=Faults.error_rate)
    parser.add_argument("--outage-rate", type=float, default=Faults.outage_rate)
    parser.add_argument("--glitch-rate", type=float, default=Faults.glitch_rate)
    parser.add_argument("--silent-faults", action="store_true",
                        help="garble and lose bytes without telling the DLL (control run)")
    args = parser.parse_args(argv)
    faults = Faults(error_rate=args.error_rate, outage_rate=args.outage_rate,
                    glitch_rate=args.glitch_rate, report=not args.silent_faults)
    print(f"soak: {args.dll}, {args.lines} weight lines, seed {args.seed}", flush=True)
    fig = run(args.dll, args.lines, args.seed, faults)
    print(fig.report())
    return 1 if fig.failures else 0


if __name__ == "__main__":
    sys.exit(main())
