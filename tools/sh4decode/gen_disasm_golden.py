#!/usr/bin/env python3
"""Regenerates tests/interp/golden/disasm.txt.gz from sh4-linux-gnu-objdump.

objdump disassembles one flat image holding all 65,536 little-endian
opcodes, so opcode OP sits at BASE + 2 * OP; this is done for two bases
(0x8C010000, and 0x00000100 to catch the 32-bit wrap of PC-relative
targets). The file has a line "base BASE" per base, then one line per opcode
with objdump's text normalised: tabs become one blank, trailing blanks are
stripped and the " ! literal" comment after a PC-relative load is dropped.

Usage: gen_disasm_golden.py [OUTPUT] (default: the checked-in golden file).
"""
import gzip
import os
import re
import struct
import subprocess
import sys
import tempfile

OBJDUMP = os.environ.get("SH4_OBJDUMP", "sh4-linux-gnu-objdump")
PCS = (0x8C010000, 0x00000100)


def disassemble_at(pc, path):
    out = subprocess.run(
        [OBJDUMP, "-D", "-b", "binary", "-m", "sh4", "-EL",
         "--adjust-vma=0x%x" % pc, path],
        check=True, capture_output=True, text=True).stdout
    texts = {}
    for line in out.splitlines():
        m = re.match(r"^\s*([0-9a-f]+):\t[0-9a-f]{2} [0-9a-f]{2}\s*\t(.*)$", line)
        if not m:
            continue
        text = m.group(2).split("\t!")[0]
        text = text.replace("\t", " ").rstrip()
        texts[int(m.group(1), 16)] = text
    return texts


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    dest = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        here, "..", "..", "tests", "interp", "golden", "disasm.txt.gz")
    lines = []
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "all.bin")
        with open(path, "wb") as f:
            f.write(b"".join(struct.pack("<H", i) for i in range(65536)))
        for base in PCS:
            texts = disassemble_at(base, path)
            lines.append("base %08x" % base)
            for op in range(65536):
                lines.append(texts[(base + 2 * op) & 0xFFFFFFFF])
    with gzip.open(dest, "wt", compresslevel=9) as f:
        f.write("\n".join(lines) + "\n")
    print("wrote %d lines to %s" % (len(lines), dest))


if __name__ == "__main__":
    main()
