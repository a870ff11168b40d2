"""Shared inputs of the tests: the profiled sample written by zorpkg, and packages built here."""

from __future__ import annotations

import os
import pathlib
import subprocess

import pytest

import zor


@pytest.fixture(scope="session")
def sample_files(tmp_path_factory: pytest.TempPathFactory) -> tuple[pathlib.Path, pathlib.Path]:
    """The profiled sample package and the output of its run."""
    directory = tmp_path_factory.mktemp("sample")
    package = directory / "sample.zpkg"
    subprocess.run([os.environ["ZORPKG"], "sample", "--profiled", "-o", str(package)], check=True)
    return package, directory / "sample.zpkg.run"


@pytest.fixture()
def app(sample_files: tuple[pathlib.Path, pathlib.Path]) -> zor.Application:
    return zor.read(sample_files[0])


@pytest.fixture()
def report(app: zor.Application, sample_files: tuple[pathlib.Path, pathlib.Path]) -> zor.ProfileReport:
    return app.profile_report(sample_files[1], clock_hz=1_500_000_000)


def package_of(tiles: int, segment_bytes: int) -> zor.Application:
    """A valid package of `tiles` tiles, each with one segment of `segment_bytes` bytes."""
    base = zor.Target.Zor21.tile_memory().start
    package = zor.Application.create()
    for tile in range(tiles):
        segment = zor.Segment(address=base, memory_size=segment_bytes,
                              data=bytes([tile % 251]) * segment_bytes, flags=5)
        package.tiles.append(zor.TileImage(physical_tile=tile, entry_point=base, segments=[segment]))
    return package
