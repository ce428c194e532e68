#!/usr/bin/env python3
"""Writes the whole-frame seeds of the decode fuzz targets from the committed
fixtures: clean frames of both systems and damaged ones (bit flips, lost,
zeroed and 0xFF blocks, STA marks, a zeroed sequence). Deterministic."""
import os
import random

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
CORPUS = os.path.join(ROOT, "fuzz", "corpus")


def frame(name, index=0):
    size = 120000 if "525" in name else 144000
    with open(os.path.join(FIXTURES, name + ".dv"), "rb") as f:
        data = f.read()
    return bytearray(data[index * size:(index + 1) * size])


def video_block(sequence, k):
    # Byte offset of video DIF block k (0..134) of a sequence.
    return sequence * 12000 + (7 + k + k // 15) * 80


def flip_bits(data, rate, seed):
    rng = random.Random(seed)
    for _ in range(max(1, int(len(data) * 8 * rate))):
        bit = rng.randrange(len(data) * 8)
        data[bit >> 3] ^= 0x80 >> (bit & 7)


def write(target, name, prefix, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(prefix) + bytes(data))


def main():
    # decode_damage_fuzzer: select, gap, lost count/stride, lost start / 7.
    t = "decode_damage_fuzzer"
    write(t, "clean_525_411", [0x00, 0, 0, 0], frame("detail_525_411"))
    write(t, "clean_625_420", [0x03, 0, 0, 0], frame("detail_625_420"))
    write(t, "clean_625_411_half", [0x05, 0, 0, 0], frame("bars_625_411"))

    f = frame("detail_625_411", 1)
    flip_bits(f, 1e-4, 1)
    write(t, "flips_625_411", [0x43, 0, 0, 0], f)

    f = frame("detail_625_420", 1)
    first = video_block(2, 0) // 80
    for k in range(40):
        at = video_block(2, k)
        f[at:at + 80] = bytes(80)
    write(t, "lost_zeroed_625_420", [0x81, 3, 40, first // 7], f)

    f = frame("detail_525_411", 1)
    for k in range(0, 100, 5):
        at = video_block(4, k) + 3
        f[at] = (f[at] & 0x0F) | 0x70
    for k in range(10):
        at = video_block(6, 7 * k) + 3
        f[at:at + 77] = b"\xff" * 77
    write(t, "sta_and_ff_525_411", [0x10, 0, 0, 0], f)

    f = frame("detail_625_411")
    f[3 * 12000:4 * 12000] = bytes(12000)
    write(t, "zeroed_sequence_625_411_quarter", [0x29, 0, 0, 0], f)

    # decode_frame_fuzzer: select, gap/segment.
    t = "decode_frame_fuzzer"
    write(t, "detail_525_411_frame", [0x00, 0x10], frame("detail_525_411", 1))
    write(t, "detail_625_420_frame", [0x03, 0x50], frame("detail_625_420", 1))
    f = frame("detail_625_411", 1)
    flip_bits(f, 1e-3, 2)
    write(t, "detail_625_411_flipped", [0x41, 0x90], f)


if __name__ == "__main__":
    main()
