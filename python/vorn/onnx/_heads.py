"""Packed multi-head attention, rewritten per head (not yet matched: such models stay on the host)."""


def heads(planner):
    return None
