"""The ONNX frontend: what of a model maps onto compute graphs, and what stays on the host.

`import_model` loads, checks and shape-infers a model, places what fits as graph operations
(MatMul, Gemm, Add, Identity, GELU in either form, attention as flash_attention, the per-head form
of packed multi-head attention, Loop and Scan as repeat where they fit) and groups them into
islands, each a `graph.ComputeGraph`. The rest stays on the host, and `run` computes it with numpy
where it can. Needs Debian's python3-onnx and python3-numpy. docs/onnx.md says what maps and why.
"""

from collections import Counter

from . import _load, _plan
from ._errors import ImportError, RunError
from ._host import Unsupported
from ._islands import Island, build, partition
from ._place import place
from ._result import ImportResult, Report
from ._run import run

__all__ = ["ImportError", "ImportResult", "Island", "Report", "RunError", "Unsupported", "import_model", "run"]


def import_model(model, shapes=None):
    """The import of `model` (a path or an onnx.ModelProto). `shapes` binds dynamic input
    dimensions: {input name: [extents]}. Raises ImportError, and nothing else."""
    try:
        return _import(model, shapes)
    except ImportError:
        raise
    except Exception as error:  # noqa: BLE001 - the frontend's promise: one error type
        raise ImportError(f"the model cannot be imported: {type(error).__name__}: {error}") from None


def _import(source, shapes):
    model = _load.load(source, shapes)
    planner = place(model)
    ops = planner.ops
    compute = [i for i, op in enumerate(ops) if op.kind != "alias"]
    if not compute:
        node = next(iter(model.nodes), None)
        if node is None:
            raise ImportError("the model has no node left after folding constants")
        raise ImportError("nothing in the model maps onto a compute graph", node.name, node.op_type)
    host = [p for p in range(len(model.nodes)) if p not in planner.taken]
    groups, steps = partition(model, ops, host)
    # An island of Identity nodes alone does nothing on the tiles; those nodes go back to the host.
    kept = [g for g in groups if any(ops[i].kind != "alias" for i in g)]
    if len(kept) != len(groups):
        dropped = {p for g in groups if g not in kept for i in g for p in ops[i].nodes}
        host = sorted(set(host) | dropped)
        ops = [op for g in kept for op in (ops[i] for i in g)]
        planner.taken -= dropped
        groups, steps = partition(model, ops, host)
    readers = {}
    where = {i: n for n, g in enumerate(groups) for i in g}
    for i, op in enumerate(ops):
        for name in op.inputs:
            readers.setdefault(name, set()).add(("island", where[i]))
    for p in host:
        for name in _load.used_names(model.nodes[p]):
            readers.setdefault(name, set()).add(("host", p))
    islands = []
    for n, members in enumerate(groups):
        outside = {name: {r for r in rs if r != ("island", n)} for name, rs in readers.items()}
        islands.append(build(model, ops, members, outside))
    report = _report(model, planner, host, len(islands))
    host_nodes = [model.nodes[p] for kind, p in steps if kind == "host"]
    used = {name for island in islands for name in island.parameters.values()}
    derived = {name: source for name, source in planner.derived.items() if name in used}
    return ImportResult(islands, host_nodes, report, steps, model, derived)


def _report(model, planner, host, islands):
    live, placed = len(model.nodes), planner.taken
    flops = [_plan.flops(model, node) for node in model.nodes]
    fused = {p for op in planner.ops if op.kind == "flash_attention" for p in op.nodes}
    unfused = [
        p for p in placed
        if p not in fused and model.nodes[p].op_type in ("MatMul", "Gemm")
        and not any(n in model.constants for n in model.nodes[p].input[:2])
    ]
    return Report(
        nodes=live + len(model.folded),
        placed_nodes=len(placed),
        folded_nodes=len(model.folded),
        host_nodes=len(host),
        flops=sum(flops),
        placed_flops=sum(flops[p] for p in placed),
        islands=islands,
        host_ops=dict(Counter(model.nodes[p].op_type for p in host)),
        unfused_product_flops=sum(flops[p] for p in unfused),
    )
