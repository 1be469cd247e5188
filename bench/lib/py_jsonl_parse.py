#!/usr/bin/env python3
"""The yardstick for transcript reading: a plain Python line-by-line JSON
parse of a JSON Lines file. Prints the best throughput over RUNS runs.

usage: py_jsonl_parse.py FILE [RUNS]
"""

import json
import os
import sys
import time


def parse(path):
    objects = 0
    with open(path, "rb") as f:
        for line in f:
            if not line.strip():
                continue
            try:
                json.loads(line)
            except ValueError:
                continue
            objects += 1
    return objects


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    path = sys.argv[1]
    runs = max(1, int(sys.argv[2])) if len(sys.argv) > 2 else 3
    size = os.path.getsize(path)
    best = 0.0
    objects = 0
    for _ in range(runs):
        start = time.perf_counter()
        objects = parse(path)
        best = max(best, size / 1e6 / (time.perf_counter() - start))
    print("file      %.1f MB" % (size / 1e6))
    print("objects   %d" % objects)
    print("best      %.0f MB/s over %d runs" % (best, runs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
