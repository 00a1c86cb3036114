"""Models exported by PyTorch (onnx_models/, made by make_models.py): how much is placed, shapes,
numbers against torch's, and every island through lowering and optimisation."""

import os
import sys

import pytest

from requirements import require

np = require("numpy")
require("onnx")

import vorn.onnx  # noqa: E402
from vorn import emit, graph, mid, place  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from onnx_backend_data import island_shape_mismatches  # noqa: E402

HERE = os.path.join(os.path.dirname(__file__), "onnx_models")
# Replicated inputs put every weight whole on every tile: more than the default 1 MiB of data.
PLACEMENT_DATA_BYTES = 1 << 24
CAUSAL = "the causal mask keeps attention on the host; measured 94.7 % at this size"
# (fixture, attention heads placed as flash_attention, least share of FLOPs placed)
MODELS = [
    ("encoder_32x2", 2, 0.95),
    ("encoder_64x4", 4, 0.95),
    ("attention_32x4", 4, 0.95),
    ("attention_48x3", 3, 0.95),
    pytest.param("gpt2_block_32x2", 0, 0.95, marks=pytest.mark.xfail(strict=True, reason=CAUSAL)),
    ("gpt2_block_64x4", 0, 0.95),
]
NAMES = ["encoder_32x2", "encoder_64x4", "attention_32x4", "attention_48x3", "gpt2_block_32x2", "gpt2_block_64x4"]


def load(name):
    data = np.load(os.path.join(HERE, f"{name}.npz"))
    return vorn.onnx.import_model(os.path.join(HERE, f"{name}.onnx")), data["x"], data["y"]


def flash_attentions(result):
    return sum(isinstance(op.kind, graph.OperationKind.FlashAttention) for i in result.islands
               for op in i.graph.operations)


@pytest.mark.parametrize("name, heads, share", MODELS)
def test_the_share_placed_counts_attention_only_as_flash_attention(name, heads, share):
    result, _, _ = load(name)

    assert flash_attentions(result) == heads
    assert result.report.fused_fraction >= share, str(result.report)


@pytest.mark.parametrize("name", NAMES)
def test_islands_have_onnx_shapes_and_run_gives_torch_outputs(name):
    result, x, y = load(name)

    assert island_shape_mismatches(result) == []
    (output,) = vorn.onnx.run(result, {"x": x}).values()
    # float32 against float32: relative 1e-4, and a few ulps where torch's value is close to 0.
    np.testing.assert_allclose(output, y, rtol=1e-4, atol=1e-6)


def test_the_gpt2_block_leaves_its_masked_attention_on_the_host():
    result, _, _ = load("gpt2_block_64x4")

    assert result.report.host_ops["Softmax"] == 1
    assert result.report.unfused_product_flops > 0
    assert result.report.fused_fraction < result.report.placed_fraction


def lower_and_optimize(island, tile_count):
    """One island through the mid-level pipeline, every input F32 and replicated."""
    replicated = mid.TensorFormat(mid.Precision.F32(), mid.row_major(mid.Sharding.Replicated, tile_count))
    config = mid.LoweringConfig(tile_count, {i.value: replicated for i in island.graph.inputs})
    lowered = mid.lower(island.graph, config, mid.ToyCostModel())
    optimized = mid.optimize(lowered, mid.ToyCostModel())
    assert mid.verify(optimized) is None
    return optimized


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("tile_count", [4, 16])
def test_every_island_lowers_optimizes_places_and_emits(name, tile_count):
    result, _, _ = load(name)
    for island in result.islands:
        optimized = lower_and_optimize(island, tile_count)
        assert len(optimized.outputs) == len(island.graph.outputs)
        config = place.PlacementConfig(tile_count, data_bytes=PLACEMENT_DATA_BYTES)
        placement = place.place(optimized, config)
        assert placement.tiles and place.verify(placement, optimized, config) is None
        for tile in placement.tiles:
            image = emit.emit(tile.program, config.symbols,
                              options=emit.CodegenOptions(code_address=config.code_address))
            assert len(image.bytes) <= config.code_bytes
