"""The library's errors as Python exceptions of their kind, rendered as in C++."""

from __future__ import annotations

import pathlib

import pytest

import zor

# A step whose number fields make a pattern found once in the report's bytes.
MARKED_STEP = zor.ProfileStep(local_index=0x11223344, phase=0x55667788, epoch=0x99AABBCC,
                              operation="ZZZZ", kind=zor.StepKind.Idle, kernel="k")
MARK = bytes.fromhex("44332211 88776655 ccbbaa99")


def marked_report() -> bytearray:
    sample = zor.CycleSample(step=MARKED_STEP, start_cycle=1, end_cycle=2)
    report = zor.ProfileReport(clock_hz=1, tiles=[zor.TileProfile(physical_tile=0, samples=[sample])])
    return bytearray(report.write())


def with_kind(value: int) -> bytes:
    data = marked_report()
    at = data.index(MARK) + len(MARK)
    data[at:at + 2] = value.to_bytes(2, "little")
    return bytes(data)


def with_bad_text() -> bytes:
    data = marked_report()
    data[data.index(b"ZZZZ") + 1] = 0xFF
    return bytes(data)


@pytest.mark.parametrize("read, source, kind, rendering, payload", [
    (zor.read, b"", zor.CapnpError, 'Capnp("premature end of input: no segment table")', {}),
    (zor.read_report, with_kind(7), zor.SchemaEnumError, "SchemaEnum(7)", {"value": 7}),
    (zor.read_report, with_bad_text(), zor.Utf8Error, "Utf8(valid_up_to: 1, error_len: 1)",
     {"valid_up_to": 1, "error_len": 1}),
])
def test_read_errors(read: object, source: bytes, kind: type, rendering: str,
                     payload: dict[str, object]) -> None:
    with pytest.raises(kind) as raised:
        read(source)  # type: ignore[operator]
    assert isinstance(raised.value, zor.PackageError)
    assert str(raised.value) == rendering
    for name, value in payload.items():
        assert getattr(raised.value, name) == value


def test_invalid_packages_carry_their_reason() -> None:
    with pytest.raises(zor.InvalidError) as raised:
        zor.Application.create().write()
    assert str(raised.value) == 'Invalid("application has no tiles")'
    assert raised.value.reason == "application has no tiles"
    assert raised.value.kind == "Invalid"
    assert raised.value.message == "invalid package: application has no tiles"


def test_file_errors_are_os_errors(tmp_path: pathlib.Path) -> None:
    for read in (zor.read, zor.open, zor.read_report):
        with pytest.raises(FileNotFoundError) as raised:
            read(tmp_path / "missing.zpkg")  # type: ignore[operator]
        assert raised.value.filename == str(tmp_path / "missing.zpkg")
    with pytest.raises(IsADirectoryError):
        zor.read(tmp_path)
    with pytest.raises(TypeError, match="expected a path or a bytes-like object"):
        zor.read(42)  # type: ignore[arg-type]


def test_each_reader_refuses_the_other_kind(app: zor.Application, report: zor.ProfileReport) -> None:
    package_bytes, report_bytes = app.write(), report.write()
    cases = [
        (zor.read_report, package_bytes, "the file is an application package, not a profile report"),
        (zor.open_report, package_bytes, "the file is an application package, not a profile report"),
        (zor.read, report_bytes, "the file is a profile report, not an application package"),
        (zor.open, report_bytes, "the file is a profile report, not an application package"),
    ]
    for read, source, reason in cases:
        with pytest.raises(zor.InvalidError) as raised:
            read(source)  # type: ignore[operator]
        assert raised.value.reason == reason
