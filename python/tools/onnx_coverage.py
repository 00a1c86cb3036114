"""The backend test data table for docs/onnx.md: per folder, how many models import whole, partly,
are rejected or are skipped (and why), with the time the sweep took.

    PYTHONPATH=build/dev/python /usr/bin/python3 python/tools/onnx_coverage.py
"""

import collections
import glob
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import onnx_backend_data  # noqa: E402


def main():
    started = time.monotonic()
    counts = {folder: collections.Counter() for folder in onnx_backend_data.FOLDERS}
    skipped = collections.Counter()
    for folder in onnx_backend_data.FOLDERS:
        for directory in sorted(glob.glob(os.path.join(onnx_backend_data.ROOT, folder, "*"))):
            if not os.path.exists(os.path.join(directory, "model.onnx")):
                counts[folder]["skipped"] += 1
                skipped["no model.onnx in the package (fetched on demand)"] += 1
                continue
            outcome = onnx_backend_data.check(directory)
            counts[folder][outcome.kind] += 1
            if outcome.kind == "skipped":
                skipped[outcome.why] += 1
    elapsed = time.monotonic() - started
    kinds = ("whole", "partly", "rejected", "skipped")
    print("| folder | models | imported whole | partly | rejected | skipped |")
    print("|---|---|---|---|---|---|")
    total = collections.Counter()
    for folder, count in counts.items():
        total.update(count)
        print(f"| {folder} | {sum(count.values())} | " + " | ".join(str(count[k]) for k in kinds) + " |")
    print(f"| all | {sum(total.values())} | " + " | ".join(str(total[k]) for k in kinds) + " |")
    print()
    for why, n in skipped.most_common():
        print(f"- skipped, {why}: {n}")
    print(f"\nsweep time: {elapsed:.1f} s")


if __name__ == "__main__":
    main()
