"""Every model of ONNX's backend test data imports or is rejected with ImportError; where islands
exist their shapes are ONNX's and the recorded outputs are reproduced (rtol 1e-3, atol 1e-7)."""

import os
import sys

import pytest

from requirements import require

require("onnx")

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
import onnx_backend_data  # noqa: E402

MODELS = onnx_backend_data.models()


@pytest.mark.parametrize("folder", onnx_backend_data.FOLDERS)
def test_every_model_imports_or_is_rejected_and_islands_reproduce_the_outputs(folder):
    failures = []
    for model_folder, directory in MODELS:
        if model_folder != folder:
            continue
        try:
            onnx_backend_data.check(directory)
        except Exception as error:  # noqa: BLE001 - gathered, so one run names every failing model
            failures.append(f"{os.path.basename(directory)}: {type(error).__name__}: {str(error)[:300]}")
    assert not failures, "\n".join(failures)


# Models whose outcome is known: they keep the sweep from passing by rejecting everything.
KNOWN = [
    ("node/test_matmul_4d", "whole"),
    ("node/test_gemm_default_scalar_bias", "whole"),
    ("node/test_add_bcast", "whole"),
    ("node/test_layer_normalization_4d_axis1_expanded", "partly"),
    ("pytorch-converted/test_Linear", "whole"),
    ("pytorch-operator/test_operator_params", "partly"),
    ("node/test_abs", "rejected"),
    ("node/test_gemm_transposeA", "rejected"),  # A is fed, so its transpose cannot be folded
]


@pytest.mark.parametrize("model, kind", KNOWN)
def test_known_models_keep_their_outcome(model, kind):
    directory = os.path.join(onnx_backend_data.ROOT, model)
    if not os.path.isdir(directory):
        pytest.skip(f"{model} is not in this libonnx-testdata")
    assert onnx_backend_data.check(directory).kind == kind


def test_the_backend_data_is_there():
    # libonnx-testdata ships about a thousand models; an empty list would pass the sweep vacuously.
    assert len(MODELS) > 1000
