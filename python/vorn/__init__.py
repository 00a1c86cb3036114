"""vorn-codegen from Python: build compute graphs, lower them, emit and read back tile code.

Submodules: vorn.graph, vorn.mid, vorn.emit, vorn.exchange, vorn.sim. Every error the library
reports is raised as a subclass of vorn.Error whose message is the error's text form, with the
error's alternative name as ``kind`` and its payload fields as attributes.
"""

import sys as _sys

from . import _vorn
from ._vorn import Error, ParseError, emit, exchange, graph, mid, sim

__version__ = _vorn.__version__
__all__ = ["Error", "ParseError", "emit", "exchange", "graph", "mid", "sim"]

# The submodules live in the extension; registering them makes `import vorn.graph` work.
for _module in (graph, mid, emit, exchange, sim):
    _sys.modules[_module.__name__] = _module
del _module
