#!/usr/bin/python3
"""A small transformer-like block built, lowered and printed from Python.

Attention over the tokens, a residual add and an activation, then a loop over four layers'
weights. Run from the repository with the build tree's module:

    PYTHONPATH=build/dev/python /usr/bin/python3 examples/python/transformer_block.py [out-dir]

It prints the graph text, the decision taken for every priced operation, what the clean-up passes
saved, and the lowered graph (every value's format, every operation's cost). It writes both texts
and the pictures (block.graph.dot, block.mid.dot, and their SVG renderings when graphviz's `dot` is
on the PATH) to out-dir (default: the current directory).
"""

import pathlib
import sys

from vorn import graph, mid

Gelu = graph.OperationKind.Gelu()
Add = graph.OperationKind.Add()


def block():
    g = graph.ComputeGraph()
    tokens = g.host_input("tokens", [64, 128])
    query = g.gemm(tokens, g.parameter("query.weight", [128, 128]))
    key = g.gemm(tokens, g.parameter("key.weight", [128, 128]))
    value = g.gemm(tokens, g.parameter("value.weight", [128, 128]))
    attended = g.flash_attention(query, key, value)
    hidden = g.inferred_result(Gelu, [g.add(tokens, attended)])

    layers = g.value_sequence("layers", [g.parameter(f"layer.{i}.weight", [128, 128]) for i in range(4)])
    bias = g.parameter("bias", [128])

    def layer(body, arguments):
        (state,) = arguments.carried
        projected = body.gemm(state, arguments.iterated[0])
        biased = body.inferred_result(Add, [projected, arguments.invariants[0]])
        return [body.inferred_result(Add, [state, body.inferred_result(Gelu, [biased])])]

    (result,) = g.repeat(4, [hidden], [bias], [layers], layer)
    g.set_outputs([result])
    return g


def main():
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    g = block()
    f16 = mid.TensorFormat(mid.Precision.F16(), mid.row_major(mid.Sharding.Rows, 4))
    config = mid.LoweringConfig(4, {graph_input.value: f16 for graph_input in g.inputs})
    lowered, decisions = mid.lower_explained(g, config, mid.ToyCostModel())
    optimized, report = mid.optimize_explained(lowered, mid.ToyCostModel())

    print(graph.print(g))
    print(mid.explain(decisions))
    print(f"optimize: cost {report.cost_before} -> {report.cost_after}, "
          f"{report.conversions_reused} conversions reused, {report.conversions_hoisted} hoisted")
    print(optimized)
    (out / "block.graph").write_text(graph.print(g))
    (out / "block.mid").write_text(mid.print(optimized))
    (out / "block.graph.dot").write_text(graph.to_dot(g))
    (out / "block.mid.dot").write_text(mid.to_dot(optimized))
    for name, value in (("block.graph.svg", g), ("block.mid.svg", optimized)):
        svg = value._repr_svg_()
        if svg is not None:
            (out / name).write_text(svg)


if __name__ == "__main__":
    main()
