#!/usr/bin/env python3
"""Damages a raw DV stream the way tapes and captures do, for
bench/damage_compare.sh.

usage: dv_damage.py CASE FRAME_BYTES IN OUT [SEED]

Cases: zero40, ff40 (40 random DIF blocks zeroed / set to 0xFF), zeroseq,
ffseq (DIF sequence 0 of frame 3 zeroed / 0xFF), drop5 (5 random blocks
removed), lost37, ins37 (37 bytes removed from / inserted into a video block of frame 7),
dup (one block repeated), header (frame 2's system flag and frame 4's
application ID damaged in their first header block, frame 6's first header
block zeroed), sta (60 random video blocks marked STA 7 with their data
scrambled), flip1e-5, flip1e-4, flip1e-3 (bits flipped at that rate),
truncated (the stream cut in the middle of its last frame).
"""
import random
import sys

BLOCK = 80


def video_block_offsets(size, frame_bytes):
    """Byte offsets of every video DIF block of the stream."""
    out = []
    for seq in range(size // 12000):
        for b in range(150):
            if b >= 7 and (b - 6) % 16 != 0:
                out.append(seq * 12000 + b * BLOCK)
    return out


def main():
    case, frame_bytes, src, dst = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    rng = random.Random(int(sys.argv[5]) if len(sys.argv) > 5 else 1)
    d = bytearray(open(src, "rb").read())
    blocks = len(d) // BLOCK
    frames = len(d) // frame_bytes

    def some_blocks(n):
        return sorted(rng.sample(range(blocks), n))

    if case in ("zero40", "ff40"):
        fill = 0 if case == "zero40" else 0xFF
        for b in some_blocks(40):
            d[b * BLOCK:(b + 1) * BLOCK] = bytes([fill]) * BLOCK
    elif case in ("zeroseq", "ffseq"):
        fill = 0 if case == "zeroseq" else 0xFF
        at = min(3, frames - 1) * frame_bytes
        d[at:at + 12000] = bytes([fill]) * 12000
    elif case == "drop5":
        for b in reversed(some_blocks(5)):
            del d[b * BLOCK:(b + 1) * BLOCK]
    elif case == "lost37":
        at = min(7, frames - 1) * frame_bytes + frame_bytes // 2 + 1017
        del d[at:at + 37]
    elif case == "ins37":
        at = min(7, frames - 1) * frame_bytes + frame_bytes // 2 + 1017
        d[at:at] = bytes(rng.randrange(256) for _ in range(37))
    elif case == "dup":
        b = some_blocks(1)[0]
        d[(b + 1) * BLOCK:(b + 1) * BLOCK] = d[b * BLOCK:(b + 1) * BLOCK]
    elif case == "header":
        for f, op in ((2, "dsf"), (4, "apt"), (6, "zero")):
            at = min(f, frames - 1) * frame_bytes
            if op == "dsf":
                d[at + 3] ^= 0x80
            elif op == "apt":
                d[at + 4] = (d[at + 4] & 0xF8) | 5
            else:
                d[at:at + BLOCK] = bytes(BLOCK)
    elif case == "sta":
        for at in rng.sample(video_block_offsets(len(d), frame_bytes), 60):
            d[at + 3] = 0x70 | (d[at + 3] & 0x0F)
            d[at + 4:at + BLOCK] = bytes(rng.randrange(256) for _ in range(BLOCK - 4))
    elif case.startswith("flip"):
        rate = float(case[4:])
        bits = len(d) * 8
        for bit in rng.sample(range(bits), max(1, int(bits * rate))):
            d[bit >> 3] ^= 1 << (bit & 7)
    elif case == "truncated":
        d = d[:len(d) - frame_bytes // 2]
    else:
        sys.exit("unknown case " + case)
    open(dst, "wb").write(d)


if __name__ == "__main__":
    main()
