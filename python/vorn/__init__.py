"""vorn-codegen from Python: build compute graphs, lower them, emit and read back tile code.

Submodules: vorn.graph, vorn.mid, vorn.emit, vorn.exchange, vorn.sim, vorn.place, and the ONNX
frontend vorn.onnx (numpy and onnx needed). Every error the library
reports is raised as a subclass of vorn.Error whose message is the error's text form, with the
error's alternative name as ``kind`` and its payload fields as attributes.
"""

import shutil as _shutil
import subprocess as _subprocess
import sys as _sys

from . import _vorn
from ._vorn import (
    Error,
    ParseError,
    emit,
    exchange,
    graph,
    mid,
    place,
    sim,
)

__version__ = _vorn.__version__
__all__ = [
    "Error",
    "ParseError",
    "emit",
    "exchange",
    "graph",
    "mid",
    "place",
    "sim",
]

# The submodules live in the extension; registering them makes `import vorn.graph` work.
for _module in (graph, mid, emit, exchange, sim, place):
    _sys.modules[_module.__name__] = _module
del _module


def _repr_svg_(self):
    """The picture of a graph or lowered graph, for notebooks: graphviz's ``dot`` renders the DOT
    text as SVG. None (no picture) when ``dot`` is not on the PATH or fails."""
    dot = _shutil.which("dot")
    if dot is None:
        return None
    source = graph.to_dot(self) if isinstance(self, graph.ComputeGraph) else mid.to_dot(self)
    rendered = _subprocess.run([dot, "-Tsvg"], input=source, capture_output=True, text=True, check=False)
    return rendered.stdout if rendered.returncode == 0 else None


graph.ComputeGraph._repr_svg_ = _repr_svg_
mid.MidGraph._repr_svg_ = _repr_svg_

# The reference evaluator is numpy code; it is bound lazily so that `import vorn` needs no numpy.
def _evaluate(graph_, inputs, dtype="float32"):
    from ._evaluate import evaluate

    return evaluate(graph_, inputs, dtype)


_evaluate.__doc__ = "The graph's outputs on numpy arrays; see vorn._evaluate.evaluate."
_evaluate.__name__ = "evaluate"
graph.evaluate = _evaluate
