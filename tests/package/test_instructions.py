"""The binaries run on any i686 lab PC, a Pentium III or an Athlon XP among
them: no SSE, SSE2 or MMX instruction anywhere in their code, as the
disassembler reads the files built. One such instruction faults the host on
the first call that reaches it."""

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("PONDIX_DLL_DIR", REPO / "build" / "windows"))
BINARIES = ("pondix5.dll", "pondix1.dll", "pondixcheck.exe")
TOOLS = "i686-w64-mingw32-"

# The registers of MMX, 3DNow!, SSE and later (AT&T syntax), and the
# instructions of those extensions that name none of them.
SIMD_REGISTER = re.compile(r"%(?:[xyz]mm\d+|mm[0-7]|k[0-7])\b")
SIMD_ONLY = re.compile(r"(?:emms|femms|v?(?:ld|st)mxcsr|[lsm]fence|clflush\w*|movnti|prefetch\w*"
                       r"|fisttp\w*|monitor|mwait|crc32\w*)$")


def tool(name):
    path = shutil.which(TOOLS + name)
    if path is None:
        pytest.fail(f"{TOOLS}{name} is missing: ./tools/setup installs it")
    return path


def instructions(path):
    """[(address, instruction text)] of every code section of a PE file."""
    listing = subprocess.run([tool("objdump"), "-d", "--no-show-raw-insn", str(path)],
                             check=True, capture_output=True, text=True).stdout
    out = []
    for line in listing.splitlines():
        address, tab, text = line.partition(":\t")
        if tab and text.strip() and re.fullmatch(r"\s*[0-9a-f]+", address):
            out.append((address.strip(), text.strip()))
    return out


def forbidden(listing):
    """The instructions of `listing` that an i686 without SSE or MMX lacks."""
    return [(a, t) for a, t in listing
            if SIMD_REGISTER.search(t) or SIMD_ONLY.fullmatch(t.split()[0])]


@pytest.mark.parametrize("name", BINARIES)
def test_no_sse_or_mmx_instruction(name):
    path = BUILD / name
    if not path.is_file():
        pytest.fail(f"{path} is missing: "
                    "`cmake --preset windows && cmake --build --preset windows`")
    listing = instructions(path)
    # The whole code of a binary of some 40 KB, not an empty or unread listing.
    assert len(listing) > 3000, f"{name}: only {len(listing)} instructions disassembled"
    found = forbidden(listing)
    assert not found, f"{name}: {len(found)} SSE or MMX instructions, first ones: " + "; ".join(
        f"{a}: {t}" for a, t in found[:20])


# The check itself, on an object holding one instruction of each kind.
SAMPLE = """
    movsd (%eax), %xmm0
    cvttsd2si %xmm1, %eax
    paddd %mm1, %mm0
    emms
    ldmxcsr (%eax)
    stmxcsr (%eax)
    sfence
    mfence
    prefetchnta (%eax)
    movnti %eax, (%ebx)
    fisttpl (%eax)
    vaddpd %ymm0, %ymm1, %ymm2
"""
ALLOWED = """
    fldl (%eax)
    fistpll (%eax)
    fnstenv (%eax)
    fldcw (%eax)
    cmovne %eax, %ebx
    pause
    movl (%eax), %ebx
"""


def test_the_check_names_each_kind_of_forbidden_instruction(tmp_path):
    source = tmp_path / "sample.s"
    source.write_text(".text\n" + SAMPLE + ALLOWED)
    obj = tmp_path / "sample.o"
    subprocess.run([tool("as"), "--32", "-o", str(obj), str(source)], check=True)
    listing = instructions(obj)
    sample = [line.split()[0] for line in SAMPLE.strip().splitlines()]
    assert len(listing) == len(sample) + len(ALLOWED.strip().splitlines()), listing
    assert [t.split()[0] for _, t in forbidden(listing)] == sample
