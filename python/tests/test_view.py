"""zor.open: the package where it lies, segment data shared with the mapping."""

from __future__ import annotations

import gc
import pathlib

import numpy
import pytest

import zor


def test_view_answers_like_the_model(sample_files: tuple[pathlib.Path, pathlib.Path]) -> None:
    view = zor.open(sample_files[0])
    app = zor.read(sample_files[0])
    assert view.target == app.target and view.compiler_version == app.compiler_version
    assert [tile.physical_tile for tile in view.tiles] == [tile.physical_tile for tile in app.tiles]
    assert list(view.outputs) == list(app.outputs)
    assert list(view.profile_tiles()) == list(app.profile_tiles)
    assert view.to_application() == app
    for tile in app.tiles:
        assert bytes(view.tile_image(tile.physical_tile)) == bytes(app.tile_image(tile.physical_tile))
    assert view.output_binding("profile.cycles").binding == app.output_binding("profile.cycles").binding
    view.validate()
    report = view.profile_report(sample_files[1], clock_hz=1_500_000_000)
    assert report == app.profile_report(sample_files[1], clock_hz=1_500_000_000)


def test_segment_data_shares_the_mapping(sample_files: tuple[pathlib.Path, pathlib.Path]) -> None:
    view = zor.open(sample_files[0])
    first = view.tiles[0].segments[0].data
    again = view.tiles[0].segments[0].data
    assert numpy.shares_memory(first, again)
    assert not first.flags.writeable
    with pytest.raises(ValueError):
        first[0] = 1
    assert bytes(first) == bytes(zor.read(sample_files[0]).tiles[0].segments[0].data)


def test_segment_data_outlives_the_view(sample_files: tuple[pathlib.Path, pathlib.Path]) -> None:
    data = zor.open(sample_files[0]).tiles[0].segments[0].data
    gc.collect()
    assert bytes(data) == b"\x01\x02\x03\x04"


def test_view_over_bytes_keeps_them(sample_files: tuple[pathlib.Path, pathlib.Path]) -> None:
    view = zor.open(sample_files[0].read_bytes())
    gc.collect()
    assert bytes(view.tiles[0].segments[0].data) == b"\x01\x02\x03\x04"


def test_open_fails_like_read(sample_files: tuple[pathlib.Path, pathlib.Path]) -> None:
    truncated = sample_files[0].read_bytes()[:100]
    for source in (b"", truncated):
        with pytest.raises(zor.PackageError) as read_error:
            zor.read(source)
        with pytest.raises(type(read_error.value)) as open_error:
            zor.open(source)
        assert str(open_error.value) == str(read_error.value)
