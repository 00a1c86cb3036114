"""onnx for the frontend's tests: required in CI (the environment variable CI set), where a
missing package must fail loudly; skipped for a user who built without it."""

import os

import pytest

if os.environ.get("CI"):
    import numpy  # noqa: F401
    import onnx
else:
    pytest.importorskip("numpy")
    onnx = pytest.importorskip("onnx")
