"""A shortened soak of the real DLLs: a balance in every format, unit, line
end and parity, with replies, breaks, switch-offs, print-on-demand silences
and unreadable lines, on a line with receive errors, garbled and lost
bytes, adapters pulled out and put back, and status queries failing; every
answer checked against the reading rules. The long one is `tools/soak.py
--lines 100000`."""

import soak
from balance_sim import ENDINGS, FORMATS, PARITIES

SEED = 2007
# Faults and events far more often than in the long soak, so that a few
# thousand lines meet each of them.
FAULTS = dict(error_rate=0.05, empty_error_rate=0.01, outage_rate=0.01, glitch_rate=0.005)
HABITS = dict(unreadable_rate=0.05, break_rate=0.01, off_rate=0.05)

# What the answers must have checked at least once: a poll answered right
# just after each of them.
EVENTS = [
    *(f"format {name}" for name in FORMATS),
    *(f"unit {unit}" for unit in ("g", "kg", "lb", "pcs", "%")),
    *(f"end {ending}" for ending in ENDINGS),
    *(f"parity {parity}" for parity in PARITIES),
    "weight line after a reply", "other unit", "no mass",
    *(f"unreadable: {why}" for why in ("bit 7", "two numbers", "control byte", "too long")),
    "break", *(f"receive error: {flag}" for flag in soak.RECEIVE_ERRORS.values()),
    "silence: switched off", "silence: stopped streaming", "first line after silence not read",
    "first line after spoiled not read", "port lost or closed",
    "first line after open not read", "idle open: first line read",
]


def test_soak_answers_as_the_rules_say(dll_path):
    fig = soak.run(dll_path, 3000, SEED, soak.Faults(**FAULTS), soak.Habits(**HABITS))
    report = fig.report()
    # Not vacuous: every event was met, and a right answer checked it.
    assert [e for e in EVENTS if not fig.checked[e]] == [], report
    assert fig.kept_through_silence > 0 and fig.wrapped, report
    assert fig.faults["unplugs"] > 0 and fig.faults["glitches"] > 0 and fig.reopens > 0, report
    assert fig.faults["empty errors"] > 0 and fig.faults["garbled"] > 0, report
    # Each rule left out of the expectation gets answers wrong that the DLL gets right.
    controls = ("without the silence rule", "without the idle open", "breaks taken for clean bytes")
    assert all(fig.controls[name] > 0 for name in controls), report
    assert fig.undecided == 0 and fig.open_mismatches == 0, report
    assert fig.wrong == 0 and fig.missed == 0, report


def test_soak_notices_damage_the_dll_is_not_told_of(dll_path):
    # The same garbling and losses with no error flag and no failed call:
    # the DLL cannot know, so masses no whole line carried must show, or
    # the soak sees nothing.
    fig = soak.run(dll_path, 1500, SEED, soak.Faults(**FAULTS, report=False))
    assert fig.damaged_read > 0, fig.report()
