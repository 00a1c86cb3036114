#!/usr/bin/python3
"""A small transformer-like block built, lowered and printed from Python.

Attention over the tokens, a residual add and an activation, then a loop over four layers'
weights. Run from the repository with the build tree's module:

    PYTHONPATH=build/dev/python /usr/bin/python3 examples/python/transformer_block.py [out-dir]

It prints the graph text and the lowered graph (every value's format, every operation's cost) and
writes both texts to out-dir (default: the current directory).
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
    lowered = mid.lower(g, config, mid.ToyCostModel())

    print(graph.print(g))
    print(lowered)
    (out / "block.graph").write_text(graph.print(g))
    (out / "block.mid").write_text(mid.print(lowered))


if __name__ == "__main__":
    main()
