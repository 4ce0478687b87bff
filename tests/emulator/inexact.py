"""The x87 precision (inexact) flag, which unicorn 2.0.1 never raises, kept
beside the emulated FPU: enough to see a call that leaves its caller an
inexact flag the caller's control word unmasks (on hardware the caller's
next waiting x87 instruction traps), or that rounds under such a word.

Arithmetic counts as inexact; stores to memory and conversions to integers
are judged from ST(0). An environment saved by FNSTENV or FNSAVE is taken
back, flag included, by the next FLDENV or FRSTOR, as the library pairs them.
Each call starts with the emulator's FNINIT, which starts the record afresh.
"""

import struct
from fractions import Fraction

from unicorn import UC_HOOK_CODE
from unicorn import x86_const as X

PREFIXES = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF2, 0xF3}
PRECISION_MASK = 0x20
# D9 F0..FF with a rounded result: f2xm1 fyl2x fptan fpatan fxtract fprem1,
# fprem fyl2xp1 fsqrt fsincos fscale fsin fcos (frndint is judged apart).
D9_ROUNDING = set(range(0xF0, 0xF6)) | set(range(0xF8, 0xFC)) | {0xFD, 0xFE, 0xFF}


def _st0(uc):
    top = (uc.reg_read(X.UC_X86_REG_FPSW) >> 11) & 7
    significand, sign_exp = uc.reg_read(X.UC_X86_REG_FP0 + top)
    exponent = sign_exp & 0x7FFF
    if exponent == 0x7FFF:
        return None                     # infinity or NaN: no precision flag
    value = Fraction(significand) * Fraction(2) ** (max(exponent, 1) - 16383 - 63)
    return -value if sign_exp & 0x8000 else value


def _fits(value, fmt):
    if value is None:
        return True
    try:
        return Fraction(struct.unpack(fmt, struct.pack(fmt, float(value)))[0]) == value
    except OverflowError:
        return False


def _integral(value):
    return value is None or value.denominator == 1


class PrecisionFlag:
    """Attach to an emulator; after a call, `trap` names the first
    instruction on which the precision exception would have trapped, and
    `pending(cw)` says whether the flag is left raised where `cw` unmasks it."""

    def __init__(self, emu):
        self.raised = False
        self.saved = []
        self.trap = None
        emu.uc.hook_add(UC_HOOK_CODE, self._step)
        self._describe = emu.describe

    def pending(self, cw):
        return self.raised and not cw & PRECISION_MASK

    def _check(self, uc, address, what):
        if self.trap is None and self.pending(uc.reg_read(X.UC_X86_REG_FPCW)):
            self.trap = f"the precision exception traps at {what}, {self._describe(address)}"

    def _step(self, uc, address, size, _):
        code = bytes(uc.mem_read(address, size))
        i = 0
        while i < len(code) - 1 and code[i] in PREFIXES:
            i += 1
        op = code[i]
        if op == 0x9B:                                  # fwait
            self._check(uc, address, "fwait")
            return
        if not 0xD8 <= op <= 0xDF or i + 1 >= len(code):
            return
        modrm = code[i + 1]
        memory, reg = modrm < 0xC0, (modrm >> 3) & 7
        if op == 0xDB and modrm in (0xE2, 0xE3):        # fnclex, fninit
            self.raised = False
            if modrm == 0xE3:
                self.saved.clear()
                self.trap = None
            return
        if op in (0xD9, 0xDD) and memory and reg == 6:  # fnstenv, fnsave
            self.saved.append(self.raised)
            if op == 0xDD:
                self.raised = False
            return
        if (op in (0xD9, 0xDD) and memory and reg == 7) or (op == 0xDF and modrm == 0xE0):
            return                                      # fnstcw, fnstsw
        # A waiting instruction: the flag traps here if the word unmasks it.
        self._check(uc, address, f"x87 instruction {code[i:i + 2].hex()}")
        if op in (0xD9, 0xDD) and memory and reg == 4:  # fldenv, frstor
            self.raised = self.saved.pop() if self.saved else False
            return
        if self._inexact(uc, op, modrm, memory, reg):
            self.raised = True

    @staticmethod
    def _inexact(uc, op, modrm, memory, reg):
        if op in (0xD8, 0xDC):
            return reg not in (2, 3)                    # all but fcom, fcomp
        if op in (0xDA, 0xDE):
            if memory:
                return reg not in (2, 3)                # fiadd ... fidivr
            return op == 0xDE and reg not in (2, 3)     # faddp ... fdivp
        if op == 0xD9:
            if memory and reg in (2, 3):                # fst, fstp m32
                return not _fits(_st0(uc), "<f")
            if modrm == 0xFC:                           # frndint
                return not _integral(_st0(uc))
            return modrm in D9_ROUNDING
        if op == 0xDD and memory and reg in (2, 3):     # fst, fstp m64
            return not _fits(_st0(uc), "<d")
        if memory and ((op in (0xDB, 0xDD, 0xDF) and reg in (1, 2, 3)) or
                       (op == 0xDF and reg in (6, 7))):  # fist(t)p, fbstp
            return not _integral(_st0(uc))
        return False
