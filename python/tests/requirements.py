"""Packages some tests need beyond the module itself (numpy, onnx). In CI (the environment
variable CI set) a missing one fails loudly; a user who built without it has those tests skipped."""

import importlib
import os

import pytest


def require(module):
    if os.environ.get("CI"):
        return importlib.import_module(module)
    return pytest.importorskip(module)
