#!/usr/bin/env python3
"""Writes the placeholder built-in burn codes and tables of models 68 and 78 into data/renova/.

PLACEHOLDER DATA: deterministic filler bytes, not printer code. Replace the files with the
maker's data of the same names (the sizes are fixed by the program)."""
import os
import sys

FILES = [("burncode_68.bin", 12176, 68), ("burncode_78.bin", 11264, 78),
         ("table_68.bin", 256, 168), ("table_78.bin", 256, 178)]


def filler(size, seed):
    x = seed * 2654435761 & 0xFFFFFFFF
    out = bytearray()
    for _ in range(size):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out.append((x >> 16) & 0xFF)
    return bytes(out)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "..", "data", "renova")
    os.makedirs(root, exist_ok=True)
    for name, size, seed in FILES:
        with open(os.path.join(root, name), "wb") as f:
            f.write(filler(size, seed))


if __name__ == "__main__":
    main()
