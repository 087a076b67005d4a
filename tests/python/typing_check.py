"""Every part of the module's interface as a program uses it: mypy --strict must accept it against the
installed stubs, and it must run against the installed module (tests/test_python_typing.sh)."""

import tempfile
from collections.abc import Callable
from pathlib import Path

import wpxconv

METADATA = b"1;20;PLA;Generic PLA;Example cube;215;Bowden 0.4;example-printer;3600;120;0.4 mm;0.2 mm;12.5;60;" \
           b"2026-12-21;examples;1.24;1"
GCODE = b"G28\nG1 X10.5 Y20 E1.25 ; first move\n" * 100


REPORTS: list[int] = []


def report(percent: int) -> None:
    REPORTS.append(percent)


def goes_on(percent: int) -> bool:
    return percent >= 0


def in_memory() -> None:
    stream: bytes = wpxconv.encode(GCODE, threads=1, progress=report)
    text: bytes = wpxconv.decode(memoryview(stream), threads=0, progress=goes_on)
    container = wpxconv.pack(bytearray(text), METADATA, [b"", b"", b"", b"png"], True, threads=2)
    job: wpxconv.Container = wpxconv.unpack(container, progress=lambda percent: None)
    compressed: bool = job.compressed
    biggest: bytes = job.previews[3]
    values: tuple[int | float | bytes, ...] = job.metadata
    assert compressed and biggest == b"png" and values[2] == b"PLA"
    assert job.gcode(threads=1) == text


def in_pieces() -> None:
    pieces: list[bytes] = []
    with wpxconv.Encoder(threads=2, progress=report) as encoder:
        for start in range(0, len(GCODE), 1000):
            pieces += encoder.feed(GCODE[start:start + 1000])
    pieces.extend(encoder)
    stream = b"".join(pieces)

    decoder = wpxconv.Decoder(threads=1)
    text = b"".join(decoder.feed(stream) + decoder.finish())
    assert text == wpxconv.decode(stream)

    unfinished = wpxconv.Decoder()
    made = unfinished.feed(stream[:-1])
    unfinished.close()
    left: list[bytes] = list(unfinished)
    assert len(b"".join(made + left)) < len(text)


def raised(call: Callable[[], object]) -> wpxconv.Error:
    try:
        call()
    except wpxconv.Error as error:
        return error
    raise AssertionError("no wpxconv.Error")


def failures() -> None:
    error = raised(lambda: wpxconv.encode(b"G28\nM84 X Y E\n"))
    code: wpxconv.Errc = error.code
    line: int = error.line
    assert code is wpxconv.Errc.lineNotStorable and line == 2 and str(error)
    cancelled = raised(lambda: wpxconv.decode(wpxconv.encode(GCODE), progress=lambda percent: False))
    assert cancelled.code == wpxconv.Errc.cancelled
    assert wpxconv.Error("Cancelled.", wpxconv.Errc.cancelled).line == 0


def on_files() -> None:
    with tempfile.TemporaryDirectory() as scratch:
        folder = Path(scratch)
        (folder / "job.gcode").write_bytes(GCODE)
        (folder / "job.meta").write_bytes(METADATA)
        previews = []
        for name in ["p64x48.png", "p220x165.png", "p640x480.png", "p800x600.png"]:
            (folder / name).write_bytes(name.encode())
            previews.append(folder / name)
        wpxconv.convert("wpx", folder / "job.wpx", str(folder / "job.gcode"), folder / "job.meta", previews,
                        compress=True, progress=report, threads=1)
        wpxconv.convert("gcode", folder / "out.gcode", folder / "job.wpx", screenshot=folder / "shot.png")
        assert (folder / "shot.png").read_bytes() == b"p800x600.png"


def main() -> None:
    version: str = wpxconv.__version__
    assert version
    in_memory()
    in_pieces()
    failures()
    on_files()


if __name__ == "__main__":
    main()
