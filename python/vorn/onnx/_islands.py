"""Grouping device operations into islands and building each island's compute graph.

An island must run as one unit, so it may not wait on a host node that waits on it. Each
operation gets a depth, the number of host nodes on the longest path that reaches it through a
hand-over to the host and back; operations joined by a tensor at equal depth form one island. A
path that leaves an island through the host comes back only at a greater depth, so the islands and
the host nodes together stay acyclic, and running them in topological order is always possible.
"""

from dataclasses import dataclass, field

from .. import graph
from ._load import used_names
from ._plan import KINDS


@dataclass
class Island:
    """One compute graph and what its values are in the model: `host_inputs`, `parameters` and
    `outputs` map ValueIds to ONNX tensor names (a parameter folded at import, such as a scaled
    weight, has a derived name `source/what`); `values` maps every ONNX tensor the island
    computes or reads to its ValueId."""

    graph: graph.ComputeGraph
    host_inputs: dict = field(default_factory=dict)
    parameters: dict = field(default_factory=dict)
    outputs: tuple = ()  # (ValueId, name) in the graph's output order; a value may have two names
    values: dict = field(default_factory=dict)
    nodes: frozenset = frozenset()  # positions of the ONNX nodes it accounts for


def topological(preds):
    """The keys of `preds` (item -> its predecessors), each after its predecessors."""
    done, order = set(), []
    for start in sorted(preds):
        stack = [(start, False)]
        while stack:
            item, expanded = stack.pop()
            if item in done:
                continue
            if expanded:
                done.add(item)
                order.append(item)
                continue
            stack.append((item, True))
            stack.extend((pred, False) for pred in preds[item] if pred not in done)
    return order


def _order(model, ops, host):
    """Device operations ("op", i) and host nodes ("host", p) in a topological order."""
    producer = {name: ("op", i) for i, op in enumerate(ops) for name in op.produced()}
    for p in host:
        producer.update((name, ("host", p)) for name in model.nodes[p].output if name)
    inputs = {("op", i): op.inputs for i, op in enumerate(ops)}
    inputs.update((("host", p), used_names(model.nodes[p])) for p in host)
    preds = {item: sorted({producer[n] for n in names if n in producer}) for item, names in inputs.items()}
    return topological(preds), preds


def partition(model, ops, host):
    """The islands as lists of op indices, and the run order of islands and host nodes."""
    order, preds = _order(model, ops, host)
    depth = {}
    for item in order:
        below = [depth[p] + (1 if p[0] == "host" and item[0] == "op" else 0) for p in preds[item]]
        depth[item] = max(below, default=0)
    parent = {item: item for item in order if item[0] == "op"}

    def root(item):
        while parent[item] != item:
            parent[item] = parent[parent[item]]
            item = parent[item]
        return item

    for item in parent:
        for pred in preds[item]:
            if pred[0] == "op" and depth[pred] == depth[item]:
                parent[root(pred)] = root(item)
    groups = {}
    for item in order:
        if item[0] == "op":
            groups.setdefault(root(item), []).append(item[1])
    islands = list(groups.values())
    where = {("op", i): ("island", n) for n, members in enumerate(islands) for i in members}
    condensed = {}
    for item in order:
        step = where.get(item, item)
        condensed.setdefault(step, set()).update(where.get(p, p) for p in preds[item])
        condensed[step].discard(step)
    steps = topological({step: sorted(before) for step, before in condensed.items()})
    return islands, steps


def build(model, ops, members, readers):
    """The island of ops `members` (in topological order); `readers` maps a tensor name to the
    set of items outside this island that read it."""
    island = Island(graph.ComputeGraph())
    g = island.graph
    made = {}

    def value_of(name):
        if name not in island.values:
            if name in model.constants:
                value = g.parameter(name, list(model.shape(name)))
                island.parameters[value] = name
            else:
                value = g.host_input(name, list(model.shape(name)))
                island.host_inputs[value] = name
            island.values[name] = value
        return island.values[name]

    for index in members:
        op = ops[index]
        operands = [value_of(n) for n in op.inputs]
        if op.kind == "repeat":
            results = _repeat(g, op, operands, value_of)
        else:
            results = [_operation(g, op.kind, operands)]
        for name, result in zip(op.produced(), results):
            island.values[name] = made[name] = result
        island.nodes |= op.nodes
    outputs = [(name, v) for name, v in made.items() if readers.get(name) or name in model.outputs]
    g.set_outputs([v for _, v in outputs])
    island.outputs = tuple((v, name) for name, v in outputs)
    return island


def _operation(scope, kind, operands):
    """One operation in the graph or in a repeat body (`scope` is either builder)."""
    if kind == "alias":
        return operands[0]
    return scope.inferred_result(KINDS[kind](), operands)


def _repeat(g, op, operands, value_of):
    record = op.body
    sequences = [g.value_sequence(entries[0].rpartition("/")[0], [value_of(n) for n in entries])
                 for entries in record["sequences"]]
    carried, invariants = operands[: record["carried"]], operands[record["carried"] :]
    invariant_names = op.inputs[record["carried"] :]

    def body(builder, arguments):
        names = record["arguments"]
        scope = dict(zip(names[: record["carried"]], arguments.carried))
        scope.update(zip(invariant_names, arguments.invariants))
        scope.update(zip(names[record["carried"] :], arguments.iterated))
        for inner in record["ops"]:
            scope[inner.output] = _operation(builder, inner.kind, [scope[n] for n in inner.inputs])
        return [scope[name] for name in record["yields"]]

    return g.repeat(record["count"], carried, invariants, sequences, body)
