"""The order in which placements are tried: the largest patterns first, so that their nodes are
not taken one by one before the pattern is seen."""

from . import _heads, _loops, _patterns, _plan
from ._host import attributes


def place(model):
    planner = _plan.Planner(model)
    _heads.heads(planner)
    _patterns.attentions(planner)
    _patterns.gelus(planner)
    _loops.loops(planner)
    for position, node in enumerate(model.nodes):
        _plan.single_node(planner, position, node, attributes)
    return planner
