"""Files through the library's file layer: pipes and standard input read whole, from Python and
from zorpkg, and writes that fail half-way keep the previous file."""

from __future__ import annotations

import errno
import os
import pathlib
import resource
import signal
import subprocess
import sys
import threading
from typing import Callable, Iterator

import pytest

import zor
from conftest import package_of

ZORPKG = os.environ["ZORPKG"]


@pytest.fixture()
def large_package() -> bytes:
    """A package of a few hundred KiB: a pipe carries it in many pieces of 64 KiB at most."""
    data = package_of(tiles=4, segment_bytes=100_000).write()
    assert len(data) > 300 * 1024
    return data


def through_fifo(directory: pathlib.Path, data: bytes, read: Callable[[str], object]) -> object:
    """What `read` makes of the path of a FIFO that another thread fills with `data`."""
    fifo = directory / "fifo"
    os.mkfifo(fifo)

    def feed() -> None:
        with open(fifo, "wb") as writer:
            writer.write(data)

    feeder = threading.Thread(target=feed)
    feeder.start()
    try:
        return read(str(fifo))
    finally:
        feeder.join()
        fifo.unlink()


def test_pipes_are_read_whole(large_package: bytes, tmp_path: pathlib.Path,
                              report: zor.ProfileReport) -> None:
    expected = zor.read(large_package)
    assert through_fifo(tmp_path, large_package, zor.read) == expected
    view = through_fifo(tmp_path, large_package, zor.open)
    assert isinstance(view, zor.PackageView) and view.to_application() == expected
    assert through_fifo(tmp_path, report.write(), zor.read_report) == report


def test_the_tool_reads_a_pipe_whole(large_package: bytes, tmp_path: pathlib.Path) -> None:
    path = tmp_path / "large.zpkg"
    path.write_bytes(large_package)
    from_file = subprocess.run([ZORPKG, "dump", str(path)], capture_output=True, check=True)
    piped = subprocess.run([ZORPKG, "dump", "-"], input=large_package, capture_output=True)
    assert piped.returncode == 0, piped.stderr
    assert piped.stdout == from_file.stdout
    validated = subprocess.run([ZORPKG, "validate", "-"], input=large_package, capture_output=True)
    assert validated.stdout == b"-: ok\n"


def test_standard_input_is_read_from_its_position(large_package: bytes,
                                                  tmp_path: pathlib.Path) -> None:
    path = tmp_path / "input"
    path.write_bytes(b"\xee" * 100 + large_package)
    tiles = len(zor.read(large_package).tiles)
    runs = {
        "tool": ([ZORPKG, "validate", "-"], b"-: ok\n"),
        "python": ([sys.executable, "-c", "import zor; print(len(zor.read('-').tiles))"],
                   f"{tiles}\n".encode()),
    }
    for name, (command, expected) in runs.items():
        with open(path, "rb") as stdin:
            stdin.seek(100)
            run = subprocess.run(command, stdin=stdin, capture_output=True)
        assert (name, run.stdout) == (name, expected), run.stderr


def limit_file_size(limit: int) -> None:
    """In a child process before it runs: a file size limit, as a full disk would stop a write;
    SIGXFSZ ignored, so that the write fails with EFBIG instead of ending the process."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))


@pytest.fixture()
def file_size_limit() -> Iterator[Callable[[int], None]]:
    """Sets a file size limit in this process; the previous limit and handler come back after."""
    saved_limit = resource.getrlimit(resource.RLIMIT_FSIZE)
    saved_handler = signal.getsignal(signal.SIGXFSZ)
    yield limit_file_size
    resource.setrlimit(resource.RLIMIT_FSIZE, saved_limit)
    signal.signal(signal.SIGXFSZ, saved_handler)


def test_a_failed_write_keeps_the_previous_file(large_package: bytes, tmp_path: pathlib.Path,
                                                report: zor.ProfileReport,
                                                file_size_limit: Callable[[int], None]) -> None:
    app = zor.read(large_package)
    report_path, package_path = tmp_path / "run.zprof", tmp_path / "out.zpkg"
    report_path.write_bytes(b"previous report")
    package_path.write_bytes(b"previous package")
    file_size_limit(64)
    writes = [(lambda: app.write(package_path), package_path, b"previous package"),
              (lambda: report.write(report_path), report_path, b"previous report")]
    for write, path, previous in writes:
        with pytest.raises(OSError) as raised:
            write()
        assert raised.value.errno == errno.EFBIG
        assert raised.value.filename == str(path)
        assert path.read_bytes() == previous
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.zpkg", "run.zprof"]


def test_a_failed_write_of_the_tool_keeps_the_previous_file(large_package: bytes,
                                                            tmp_path: pathlib.Path) -> None:
    source, output = tmp_path / "large.zpkg", tmp_path / "large.json"
    source.write_bytes(large_package)
    output.write_bytes(b"previous dump")
    run = subprocess.run([ZORPKG, "dump", str(source), "-o", str(output)], capture_output=True,
                         preexec_fn=lambda: limit_file_size(64 * 1024))
    assert run.returncode == 1
    assert run.stderr.decode() == f"zorpkg: error: {output}: cannot write: File too large\n"
    assert output.read_bytes() == b"previous dump"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["large.json", "large.zpkg"]
