"""vorn.place: the typical request placed on four tiles, emitted and simulated per tile; the
records, the report, the errors and the pictures."""

import shutil
import subprocess
import xml.etree.ElementTree as ElementTree

import pytest

import vorn
from vorn import emit, mid, place, sim

SVG = "{http://www.w3.org/2000/svg}"


@pytest.fixture
def lowered(product):
    g, config = product
    return mid.optimize(mid.lower(g, config, mid.ToyCostModel()), mid.ToyCostModel())


@pytest.fixture
def placed(lowered):
    config = place.PlacementConfig(4)
    return place.place(lowered, config), config


def expected_trace(program):
    """What a tile's image must do: per exchange step the prefix, the barrier and the row; per
    compute step the kernel with its output, input and argument registers; then completion."""
    events = []
    for step in program.steps:
        if isinstance(step, emit.ExchangeStep):
            events += ["exchange prefix", "call vornkit_static_worker_barrier()", f"row {step.address:#x}"]
        else:
            registers = [step.output_address, *step.input_addresses, *step.arguments]
            events.append(f"call {step.symbol}({', '.join(f'{r:#x}' for r in registers)})")
    return events + ["complete"]


def test_the_typical_request_places_on_four_tiles_each_simulating_its_steps(lowered, placed):
    placement, config = placed
    assert place.verify(placement, lowered, config) is None
    assert [tile.tile for tile in placement.tiles] == [0, 1, 2, 3]
    for tile in placement.tiles:
        options = emit.CodegenOptions(code_address=config.code_address)
        generated = emit.emit(tile.program, config.symbols, options=options)
        run = sim.simulate(generated, config.code_address, config.symbols)
        seen = [str(event) for event in run.trace if not isinstance(event, sim.TraceEvent.Put)]
        assert seen == expected_trace(tile.program), f"tile {tile.tile}"
        kernels = [step.symbol for step in tile.program.steps if isinstance(step, emit.ComputeStep)]
        assert kernels[-1] == "vorn_gemm_f16_f32"
        assert any(isinstance(step, emit.ExchangeStep) for step in tile.program.steps)


def test_buffers_and_the_report_are_records(placed):
    placement, config = placed
    rows = placement.report()
    assert isinstance(rows, list)
    assert rows == [
        place.TileReport(tile=t.tile, peak=t.report.peak, bound=t.report.bound, gap=t.report.gap)
        for t in placement.tiles
    ]
    for tile, row in zip(placement.tiles, rows):
        assert row.gap == row.peak - row.bound and 0 < row.bound <= row.peak <= config.data_bytes
        for buffer in tile.buffers:
            assert buffer.offset % place.BUFFER_ALIGNMENT == 0
            assert buffer.offset + buffer.bytes <= row.peak
            assert buffer.first_step <= buffer.last_step < len(tile.program.steps)
            assert buffer.kind in (place.BufferKind.Shard, place.BufferKind.Gathered)
            assert buffer.elements.elements == _product(r.end - r.begin for r in buffer.elements.ranges)
    assert repr(placement).startswith("Placement(tiles=[0, 1, 2, 3], peaks=[")
    assert repr(placement.tiles[0]).startswith("TilePlacement(tile=0, steps=")
    assert str(placement.tiles[0].buffers[0]).startswith("Buffer { kind: ")


def _product(extents):
    total = 1
    for extent in extents:
        total *= extent
    return total


def test_placement_is_a_value_and_verify_catches_a_shifted_buffer(lowered, placed):
    placement, config = placed
    assert place.place(lowered, config) == placement
    tile = placement.tiles[1]
    moved = tile.buffers[0]
    shifted = place.Buffer(
        kind=moved.kind,
        value=moved.value,
        elements=moved.elements,
        pieces=moved.pieces,
        bytes=moved.bytes,
        offset=moved.offset + place.BUFFER_ALIGNMENT,
        first_step=moved.first_step,
        last_step=moved.last_step,
    )
    broken_tile = place.TilePlacement(program=tile.program, buffers=[shifted, *tile.buffers[1:]], report=tile.report)
    broken = place.Placement(tiles=[placement.tiles[0], broken_tile, *placement.tiles[2:]])
    assert broken != placement
    violation = place.verify(broken, lowered, config)
    assert violation is not None and "tile: 1" in violation


def test_the_configuration_takes_keywords_and_chains():
    config = place.PlacementConfig(4, data_bytes=0x8000, max_unrolled_operations=100)
    assert (config.tile_count, config.data_bytes, config.max_unrolled_operations) == (4, 0x8000, 100)
    assert config.symbols == place.reference_symbols()
    chained = place.PlacementConfig(4).with_data_bytes(0x8000).with_max_unrolled_operations(100)
    assert chained == config
    moved = config.with_rows(0x30000, 0x1000).with_code(0x8000, 0x8000).with_data(0x200000, 0x4000)
    assert (moved.row_address, moved.row_bytes) == (0x30000, 0x1000)
    assert (moved.code_address, moved.code_bytes) == (0x8000, 0x8000)
    assert (moved.data_address, moved.data_bytes) == (0x200000, 0x4000)
    assert moved != config and config.data_address == 0x100000  # the original is unchanged
    assert repr(config).startswith(
        "PlacementConfig(tile_count=4, code=(0x10000, 0x10000), rows=(0x20000, 0x20000), data=(0x100000, 0x8000), "
    )
    assert config.with_symbols({"x": 4}).symbols == {"x": 4}


@pytest.mark.parametrize(
    "config, kind, fields",
    [
        (place.PlacementConfig(4, data_bytes=64), "OutOfMemory", {"capacity": 64}),
        (place.PlacementConfig(2), "TileGroup", {"group": 4, "tiles": 2}),
        (place.PlacementConfig(4, data_bytes=0), "Config", {}),
        (place.PlacementConfig(4, symbols={}), "Symbol", {}),
    ],
)
def test_errors_raise_placement_error_with_their_fields(lowered, config, kind, fields):
    with pytest.raises(place.PlacementError) as raised:
        place.place(lowered, config)
    error = raised.value
    assert isinstance(error, vorn.Error)
    assert error.kind == kind
    assert str(error).startswith(kind)
    for name, value in fields.items():
        assert getattr(error, name) == value


def test_a_lowering_that_does_not_verify_is_invalid_graph(lowered):
    # The text parses with a wrong total cost; only the verifier objects.
    text = mid.print(lowered)
    broken = mid.parse(text.replace(f"cost {lowered.estimated_cost}\n", "cost 7\n", 1))
    with pytest.raises(place.PlacementError) as raised:
        place.place(broken, place.PlacementConfig(4))
    assert raised.value.kind == "InvalidGraph"
    assert raised.value.violation == mid.verify(broken)
    assert str(raised.value) == f"InvalidGraph({mid.verify(broken)})"


def test_the_memory_picture_is_svg_with_one_rectangle_per_buffer(placed):
    placement, _ = placed
    for tile in placement.tiles:
        root = ElementTree.fromstring(tile._repr_svg_().encode())
        assert root.tag == SVG + "svg"
        rects = [r for r in root.iter(SVG + "rect") if r.get("class") in ("shard", "gathered")]
        assert len(rects) == len(tile.buffers)
        assert all(r.find(SVG + "title").text.startswith("MidValueId(") for r in rects)
        assert tile._repr_svg_() == place.memory_svg(tile)
    stacked = ElementTree.fromstring(placement._repr_svg_().encode())
    assert len([g for g in stacked.iter(SVG + "g") if g.get("class") == "tile"]) == 4


def test_the_lowered_picture_is_coloured_by_placement(lowered, placed):
    placement, _ = placed
    dot = place.to_dot(lowered, placement)
    assert "where values live" in dot
    assert 'label="Rows on tiles 0-3"' in dot
    assert dot.replace("penwidth=2", "") != mid.to_dot(lowered)
    if shutil.which("dot"):
        rendered = subprocess.run(["dot", "-Tsvg"], input=dot, capture_output=True, text=True, check=False)
        assert rendered.returncode == 0, rendered.stderr
