"""python3 -m vorn.onnx MODEL.onnx [--shape name=d0,d1]... [-o DIR] [--report]

Writes each island as a graph text file, DIR/island<N>.graph, for `vornc lower` and the steps
after it, and prints the report (always when no directory is given). An error prints one line
and exits with 1.
"""

import argparse
import pathlib
import sys

from .. import graph
from . import ImportError, import_model


def _shape(text):
    name, sep, extents = text.rpartition("=")
    if not sep or not name:
        raise argparse.ArgumentTypeError(f"expected name=d0,d1,..., found '{text}'")
    try:
        return name, [int(e) for e in extents.split(",")] if extents else []
    except ValueError:
        raise argparse.ArgumentTypeError(f"extents of '{name}' are not integers: '{extents}'") from None


def _arguments(argv):
    parser = argparse.ArgumentParser(prog="python3 -m vorn.onnx", description=__doc__.splitlines()[2])
    parser.add_argument("model", help="the ONNX model file")
    parser.add_argument("--shape", action="append", type=_shape, default=[], metavar="NAME=D0,D1",
                        help="bind the dimensions of a dynamic input (repeatable)")
    parser.add_argument("-o", "--output", type=pathlib.Path, help="directory for the island graph texts")
    parser.add_argument("--report", action="store_true", help="print the report also when writing islands")
    return parser.parse_args(argv)


def main(argv=None):
    options = _arguments(argv)
    try:
        result = import_model(options.model, dict(options.shape))
    except ImportError as error:
        print(f"vorn.onnx: {options.model}: {error}", file=sys.stderr)
        return 1
    if options.output is not None:
        try:
            options.output.mkdir(parents=True, exist_ok=True)
            for number, island in enumerate(result.islands):
                (options.output / f"island{number}.graph").write_text(graph.print(island.graph))
        except OSError as error:
            print(f"vorn.onnx: {options.output}: {error.strerror or error}", file=sys.stderr)
            return 1
    if options.report or options.output is None:
        print(result.report)
        for number, island in enumerate(result.islands):
            names = ", ".join(name for _, name in island.outputs)
            print(f"island{number}: {len(island.graph.operations)} operations, outputs {names}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
