"""Building, writing, reading and querying packages; the package's own records and lists."""

from __future__ import annotations

import copy
import json
import os
import pathlib
import subprocess

import numpy
import pytest

import zor
from conftest import package_of


def test_round_trip_through_bytes_and_files(app: zor.Application, tmp_path: pathlib.Path) -> None:
    assert zor.read(app.write()) == app
    app.write(tmp_path / "copy.zpkg")
    assert zor.Application.read(str(tmp_path / "copy.zpkg")) == app
    assert zor.read(bytearray(app.write())) == app


def test_records_take_their_fields_by_keyword_and_render_like_cpp() -> None:
    segment = zor.Segment(address=0x4C000, memory_size=8, data=b"\x01\x02\x03\x04", flags=5)
    assert repr(segment) == (
        "Segment { address: 311296, memory_size: 8, data: <4 bytes: 01 02 03 04>, flags: 5 }")
    assert segment == copy.deepcopy(segment)
    assert segment != zor.Segment()
    with pytest.raises(TypeError, match="unexpected keyword argument 'adress'"):
        zor.Segment(adress=1)  # type: ignore[call-arg]
    app = zor.Application.create()
    assert repr(app).startswith("Application { target: Zor21, compiler_version: \"0.1.0\", tiles: 0")


def test_list_items_are_the_package_records(app: zor.Application) -> None:
    app.tiles[0].entry_point = 0x4C004
    app.tiles[0].segments[0].flags = 7
    app.host_exchange.attach_order.append(3)
    assert app.tiles[0].entry_point == 0x4C004
    assert app.tiles[0].segments[0].flags == 7
    assert list(app.host_exchange.attach_order) == [3]
    app.tiles.append(copy.copy(app.tiles[0]))
    app.tiles[-1].physical_tile = 99
    assert [tile.physical_tile for tile in app.tiles][-2:] == [app.tiles[-2].physical_tile, 99]
    app.tiles = app.tiles[:1]
    assert len(app.tiles) == 1


def test_segment_data_is_shared_and_assigned_from_bytes_or_arrays(app: zor.Application) -> None:
    segment = app.tiles[0].segments[0]
    data = segment.data
    assert numpy.shares_memory(data, app.tiles[0].segments[0].data)
    data[0] = 0xAA
    assert app.tiles[0].segments[0].data[0] == 0xAA
    del data
    segment.data = b"\x05\x06"
    assert bytes(app.tiles[0].segments[0].data) == b"\x05\x06"
    segment.data = numpy.arange(8, dtype=numpy.uint8)[::2]
    assert bytes(app.tiles[0].segments[0].data) == b"\x00\x02\x04\x06"
    with pytest.raises(TypeError):
        segment.data = numpy.zeros(2, dtype=numpy.uint32)


def test_changes_that_would_free_records_in_use_are_refused(app: zor.Application) -> None:
    tile = app.tiles[0]
    data = tile.segments[0].data
    for change in (lambda: app.tiles.append(zor.TileImage()), app.tiles.clear,
                   lambda: tile.segments.pop(), lambda: setattr(tile.segments[0], "data", b"")):
        with pytest.raises(BufferError):
            change()
    del data
    tile.segments[0].data = b"\x01"
    del tile
    app.tiles.clear()
    assert len(app.tiles) == 0


def test_queries(app: zor.Application) -> None:
    app.validate()
    image = app.tile_image(0)
    assert image.dtype == numpy.uint8 and bytes(image[:4]) == b"\x01\x02\x03\x04"
    found = app.output_binding("profile.cycles")
    assert found.binding.name == "profile.cycles" and found.base == 0
    assert found.binding.byte_len() == found.binding.slices[-1].file_offset + found.binding.slices[-1].size


def test_target() -> None:
    assert zor.Target.from_str("zor21") == zor.Target.Zor21
    assert zor.Target.Zor21.name() == "zor21"
    assert zor.Target.Zor21.tile_memory().size() == 0xE8000 - 0x4C000
    with pytest.raises(ValueError, match="unsupported ZOR target"):
        zor.Target.from_str("Zor21")


def test_a_large_package_reads_back_equal() -> None:
    package = package_of(tiles=8, segment_bytes=1 << 16)
    assert zor.read(package.write()) == package


def test_host_batch_ends() -> None:
    call = zor.HostCall(name="load")
    zor.validate_host_batch_ends(call, "input", [1, 3], 3)
    with pytest.raises(zor.InvalidError):
        zor.validate_host_batch_ends(call, "input", [3, 1], 3)


def test_json_text_is_zorpkgs_and_assembles_back(sample_files: tuple[pathlib.Path, pathlib.Path],
                                                 tmp_path: pathlib.Path) -> None:
    package, _ = sample_files
    dumped = tmp_path / "sample.json"
    subprocess.run([os.environ["ZORPKG"], "dump", str(package), "-o", str(dumped)], check=True)
    app = zor.read(package)
    text = zor.dump(app)
    assert text == dumped.read_text() == zor.dump(zor.open(package))
    assert zor.assemble(text) == app
    assert zor.assemble(text.encode()) == app
    assert '"data_size"' in zor.dump(app, data=False)


@pytest.mark.parametrize("text, message", [
    ("{", "not JSON: parse error at line 1, column 2: syntax error"),
    ('{"version": 2}', r"version: unsupported dump version 2 \(this zorpkg reads version 1\)"),
    ('{"version": 1, "target": "zor99"}', 'target: unsupported target "zor99"'),
])
def test_json_text_names_its_first_mistake(text: str, message: str) -> None:
    with pytest.raises(ValueError, match=message):
        zor.assemble(text)


def test_json_text_without_data_does_not_assemble(app: zor.Application) -> None:
    with pytest.raises(ValueError,
                       match=r"tiles\[0\]\.segments\[0\]\.data: missing field \(the dump was made "
                             r"without segment data\)"):
        zor.assemble(zor.dump(app, data=False))
    with pytest.raises(TypeError, match="expected an Application or a PackageView"):
        zor.dump(b"")  # type: ignore[arg-type]


def test_package_summary_is_zorpkg_infos(sample_files: tuple[pathlib.Path, pathlib.Path]) -> None:
    package, _ = sample_files
    info = json.loads(subprocess.run([os.environ["ZORPKG"], "info", str(package), "--json"],
                                     check=True, capture_output=True).stdout)
    summary = zor.summarise_package(zor.open(package))
    assert summary == zor.summarise_package(zor.read(package))
    tiles = info["tiles"]
    assert (summary.smallest.physical_tile, summary.smallest.bytes) == (
        tiles["smallest"]["physical_tile"], tiles["smallest"]["bytes"])
    assert (summary.largest.physical_tile, summary.largest.bytes) == (
        tiles["largest"]["physical_tile"], tiles["largest"]["bytes"])
    assert (list(summary.median.tiles), summary.median.bytes) == (
        tiles["median"]["physical_tiles"], tiles["median"]["bytes"])
    assert (summary.segments, summary.segment_memory_bytes, summary.segment_data_bytes) == (
        info["segments"]["count"], info["segments"]["memory_bytes"],
        info["segments"]["data_bytes"])
    assert [(b.name, b.extent, b.base) for b in summary.outputs] == [
        (b["name"], b["extent"], b["base"]) for b in info["outputs"]]
    assert [(b.name, b.extent, b.base) for b in summary.inputs] == [
        (b["name"], b["extent"], None) for b in info["inputs"]]
    assert summary.page_bytes == info["host_exchange"]["page_bytes"]
    assert summary.profile_steps == info["profile_plan"]["steps"]
    assert summary.steps_by_kind == list(info["profile_plan"]["steps_by_kind"].values())
    assert repr(summary.smallest).startswith("TileUse { physical_tile: ")
