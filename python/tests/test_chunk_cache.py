"""The per-thread cache of freed graph storage, as a long-running Python program controls it."""

import gc

import vorn
from vorn import graph


def drop_a_large_graph():
    g = graph.ComputeGraph()
    state = g.host_input("x", [8, 8])
    weight = g.parameter("w", [8, 8])
    for _ in range(5000):  # several 32 KiB chunks of operations
        state = g.add(g.gemm(state, weight), weight)
    g.set_outputs([state])
    del g
    gc.collect()


def test_a_dropped_graph_leaves_its_chunks_until_released():
    limit = vorn.chunk_cache_limit()
    try:
        vorn.release_chunk_cache()
        drop_a_large_graph()
        assert vorn.chunk_cache_bytes() > 0

        vorn.release_chunk_cache()
        assert vorn.chunk_cache_bytes() == 0

        vorn.set_chunk_cache_limit(0)
        assert vorn.chunk_cache_limit() == 0
        drop_a_large_graph()
        assert vorn.chunk_cache_bytes() == 0
    finally:
        vorn.set_chunk_cache_limit(limit)
    assert vorn.chunk_cache_limit() == limit
