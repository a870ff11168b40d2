"""The memory map and the comparison of two builds as DataFrames: figures worked out by hand, the
same map from the model and the view, and the errors."""

from __future__ import annotations

import os
import pathlib
import subprocess

import pytest

import zor

START = 0x4C000
WINDOW = 0xE8000 - START  # 638,976 bytes


def binding(name: str, tile: int, address: int, size: int) -> zor.Binding:
    return zor.Binding(name=name, dtype="u8",
                       slices=[zor.RegionSlice(tile=tile, tile_address=address, size=size)])


def hand_package() -> zor.Application:
    """Tile 0: a segment 0x4c000..0x4c100 with 0x40 bytes of data, input x inside it (0x40 bytes),
    weight w outside any segment (0x20 at 0x60000), region "stack" of 0x100 bytes: 544 bytes used
    in 3 ranges. Tile 1: a segment filling the window. Tile 2: nothing. A region of no tile."""
    package = zor.Application.create()
    segment = zor.Segment(address=START, memory_size=0x100, data=b"\x01" * 0x40)
    package.tiles.append(zor.TileImage(physical_tile=0, segments=[segment]))
    package.tiles.append(zor.TileImage(
        physical_tile=1, segments=[zor.Segment(address=START, memory_size=WINDOW)]))
    package.tiles.append(zor.TileImage(physical_tile=2))
    package.inputs.append(binding("x", 0, 0x4C080, 0x40))
    package.weights.append(binding("w", 0, 0x60000, 0x20))
    package.debug_regions.append(zor.DebugRegion(physical_tile=0, address=0x70000, size=0x100,
                                                 name="stack"))
    package.debug_regions.append(zor.DebugRegion(physical_tile=zor.DebugRegion.NO_TILE,
                                                 address=0x10, size=8, name="host"))
    return package


def test_figures_of_the_hand_computed_package() -> None:
    memory = zor.memory_map(hand_package())
    assert (memory.window_start, memory.window_end) == (START, 0xE8000)
    assert memory.used == WINDOW + 544 and memory.free == 3 * WINDOW - memory.used
    assert memory.histogram == [2, 0, 0, 0, 0, 0, 0, 0, 0, 1]
    assert list(memory.tiles.index) == [1, 0, 2]  # most used first
    tile0 = memory.tiles.loc[0]
    assert (tile0["used"], tile0["gaps"], tile0["largest_gap"]) == (544, 3, 0xE8000 - 0x70100)
    assert (tile0["initialised"], tile0["zero_filled"]) == (0x40, 0xC0)
    assert (tile0["input_inside"], tile0["weight_outside"], tile0["region_bytes"]) == (64, 32, 256)
    assert list(memory.bindings.index) == ["x", "w"]
    assert list(memory.bindings["kind"]) == ["input", "weight"]
    assert memory.by_kind.loc["weight", "outside"] == 32
    pairs = memory.tile_bindings
    assert list(zip(pairs["tile"], pairs["name"], pairs["bytes"])) == [(0, "x", 64), (0, "w", 32)]
    regions = memory.regions
    assert list(zip(regions["name"], regions["tile"], regions["in_window"])) == [
        ("stack", 0, 256), ("host", -1, 0)]


def test_the_view_gives_the_map_of_the_model(tmp_path: pathlib.Path) -> None:
    package = hand_package()
    package.write(tmp_path / "p.zpkg")
    from_model = zor.memory_map(package)
    from_view = zor.memory_map(zor.open(tmp_path / "p.zpkg"))
    for name in ("tiles", "bindings", "tile_bindings", "regions", "by_kind"):
        assert getattr(from_view, name).equals(getattr(from_model, name)), name
    assert from_view.histogram == from_model.histogram


def test_comparison_of_two_builds(tmp_path: pathlib.Path) -> None:
    base = hand_package()
    base.write(tmp_path / "base.zpkg")
    nxt = hand_package()
    nxt.weights[0].slices[0].size = 0x60  # grew by 0x40, all outside segments
    nxt.inputs[0].slices[0].tile = 2  # moved from tile 0 to tile 2
    nxt.outputs.append(binding("y", 2, 0x80000, 0x10))  # appeared
    change = zor.compare_memory(zor.open(tmp_path / "base.zpkg"), nxt)
    assert change.used == {"base": WINDOW + 544, "next": WINDOW + 544 + 0x40 + 0x50,
                           "change": 0x90, "status": "grew"}
    assert change.base_fullest == {"tile": 1, "used": WINDOW, "free": 0}
    statuses = dict(zip(change.bindings.index, change.bindings["status"]))
    assert statuses == {"w": "grew", "y": "appeared", "x": "moved"}
    # Tile 2 gained x (64) and y (16); tile 0 lost nothing of its union for x, which lay inside
    # its segment, and gained 64 bytes of w.
    assert change.tiles.loc[2, "change"] == 80 and change.tiles.loc[0, "change"] == 64
    assert change.tiles.loc[1, "status"] == "held"


def test_the_gates_give_the_verdicts_of_zorpkg_memory(tmp_path: pathlib.Path) -> None:
    """Base: tiles 0 and 4, each with a 0x100-byte segment; next: tile 0 the same and tile 5 with a
    0x300-byte segment. Tile 4 vanished (no free bytes on the new side, where it is not) and is
    not judged by min_free; tile 5 appeared with 768 bytes, which fail_above counts."""
    def build(tiles: dict[int, int]) -> zor.Application:
        package = zor.Application.create()
        for tile, size in tiles.items():
            package.tiles.append(zor.TileImage(
                physical_tile=tile, segments=[zor.Segment(address=START, memory_size=size)]))
        return package

    base, nxt = build({0: 0x100, 4: 0x100}), build({0: 0x100, 5: 0x300})
    base.write(tmp_path / "base.zpkg")
    nxt.write(tmp_path / "next.zpkg")
    cases = [
        ({"fail_above": 768}, [], []),
        ({"fail_above": 767}, [5], []),
        ({"min_free": WINDOW - 0x300}, [], []),
        ({"min_free": WINDOW - 0x100}, [], [5]),
        ({"fail_above": 0, "min_free": WINDOW}, [5], [5, 0]),
    ]
    for gates, grown, tight in cases:
        verdict = zor.judge_memory(base, zor.open(tmp_path / "next.zpkg"), **gates)
        assert (verdict.grown, verdict.tight) == (grown, tight), gates
        options = [text for name, limit in gates.items()
                   for text in (f"--{name.replace('_', '-')}", str(limit))]
        tool = subprocess.run([os.environ["ZORPKG"], "memory", str(tmp_path / "base.zpkg"),
                               str(tmp_path / "next.zpkg"), "-o", str(tmp_path / "out.txt"),
                               *options], capture_output=True, text=True)
        assert tool.returncode == (0 if verdict.passed else 1), gates
        line = f"zorpkg: error: {tmp_path / 'next.zpkg'}: {verdict.line}\n"
        assert tool.stderr == ("" if verdict.passed else line), gates
    assert zor.judge_memory(base, nxt, min_free=WINDOW - 0x100).line == (
        f"less than {WINDOW - 0x100} bytes free: tile 5 ({WINDOW - 0x300} free)")
    assert zor.judge_memory(base, nxt) == zor.MemoryGateVerdict(passed=True, line="", grown=[],
                                                                tight=[])
    with pytest.raises(ValueError, match="min_free"):
        zor.judge_memory(base, nxt, min_free=-1)


def test_errors() -> None:
    with pytest.raises(TypeError):
        zor.memory_map("not a package")  # type: ignore[arg-type]
    invalid = hand_package()
    invalid.weights[0].slices[0].tile = 9
    with pytest.raises(zor.InvalidError, match="binding w references invalid tile memory"):
        zor.memory_map(invalid)
