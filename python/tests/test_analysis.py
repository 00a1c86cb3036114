"""What the library says about a lowering: its decisions, the clean-up passes, the verifier and
the pictures."""

import os
import shutil

import pytest

from conftest import f16_rows
from vorn import graph, mid

BLOCK = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "formats", "block.graph")


def block():
    with open(BLOCK, encoding="utf-8") as text:
        g = graph.parse(text.read())
    config = mid.LoweringConfig(4)
    for entry in g.inputs:
        config = config.with_input(entry.value, f16_rows())
    return g, config


def test_lower_explained_gives_the_same_graph_and_every_priced_plan(product):
    g, config = product
    lowered, decisions = mid.lower_explained(g, config, mid.ToyCostModel())
    assert lowered == mid.lower(g, config, mid.ToyCostModel())
    (decision,) = decisions
    assert decision.operation == graph.OperationId(0)
    assert decision.reason == mid.DecisionReason.Cheapest
    chosen = decision.candidates[decision.chosen]
    assert chosen.kernel == mid.MidKernel.Gemm(mid.Precision.F16(), mid.AccumulationPrecision.F32)
    assert chosen.kernel_cost == 1024
    assert chosen.conversion_costs == (512, 512)
    assert chosen.total == 2048
    assert all(plan.total > chosen.total for i, plan in enumerate(decision.candidates) if i != decision.chosen)
    assert "@0: 2 candidates, chose 0 (Cheapest)" in mid.explain(decisions)


def test_optimize_hoists_the_loop_invariant_conversion_and_verifies():
    g, config = block()
    lowered = mid.lower(g, config, mid.ToyCostModel())
    assert mid.verify(lowered) is None
    optimized, report = mid.optimize_explained(lowered, mid.ToyCostModel())
    assert (report.cost_before, report.cost_after) == (184896, 184864)
    assert report.conversions_hoisted == 1
    assert optimized.estimated_cost == 184864
    assert mid.verify(optimized) is None
    assert mid.optimize(lowered, mid.ToyCostModel()) == optimized


def test_verify_names_what_is_wrong():
    g, config = block()
    text = mid.print(mid.lower(g, config, mid.ToyCostModel()))
    broken = mid.parse(text.replace("cost 184896", "cost 1", 1))
    assert mid.verify(broken) == "GraphCost { expected: 184896, actual: 1 }"


@pytest.mark.parametrize("make", [lambda g, c: g, lambda g, c: mid.lower(g, c, mid.ToyCostModel())])
def test_pictures_are_dot_and_render_as_svg(make):
    g, config = block()
    value = make(g, config)
    dot = graph.to_dot(value) if isinstance(value, graph.ComputeGraph) else mid.to_dot(value)
    assert dot.startswith("digraph")
    svg = value._repr_svg_()
    if shutil.which("dot") is None:
        assert svg is None
    else:
        assert svg.lstrip().startswith("<?xml") and "</svg>" in svg
