"""threads= and progress= on every call: the same bytes on any count of threads, the reports in order up to 100
on the calling thread, a cancel by returning False, and a callback's own exception."""

import threading
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Optional

import pytest

import wpxconv
from conftest import EXAMPLES, example_previews, preview_paths

METADATA = EXAMPLES / "job.meta"
PIECE = 64 << 10


def fed_in_pieces(coder, data):
    pieces = []
    for start in range(0, len(data), PIECE):
        pieces += coder.feed(data[start:start + PIECE])
    return b"".join(pieces + coder.finish())


@dataclass
class Call:
    """One call, as a function of its threads= and progress= that gives what the call makes."""
    run: Callable
    output: Optional[Path] = None  # the file that convert writes


def calls_on(gcode_path, folder):
    gcode = gcode_path.read_bytes()
    stream = wpxconv.encode(gcode)
    container = wpxconv.pack(gcode, METADATA.read_bytes(), example_previews(), True)
    unpacked = wpxconv.unpack(container)
    (folder / "job.wpx").write_bytes(container)

    def converting(mode, *inputs):
        output = folder / f"out.{mode}"

        def run(**settings):
            wpxconv.convert(mode, output, *inputs, **settings)
            return output.read_bytes()
        return Call(run, output)

    def unpacking(**settings):
        read = wpxconv.unpack(container, **settings)
        return read.compressed, read.previews, read.metadata

    return {
        "encode": Call(lambda **settings: wpxconv.encode(gcode, **settings)),
        "decode": Call(lambda **settings: wpxconv.decode(stream, **settings)),
        "pack": Call(lambda **settings: wpxconv.pack(gcode, METADATA.read_bytes(), example_previews(), True,
                                                     **settings)),
        "unpack": Call(unpacking),
        "Container.gcode": Call(lambda **settings: unpacked.gcode(**settings)),
        "convert bgcode": converting("bgcode", gcode_path),
        "convert wpx": converting("wpx", gcode_path, METADATA, preview_paths(), True),
        "convert gcode": converting("gcode", folder / "job.wpx"),
        "Encoder": Call(lambda **settings: fed_in_pieces(wpxconv.Encoder(**settings), gcode)),
        "Decoder": Call(lambda **settings: fed_in_pieces(wpxconv.Decoder(**settings), stream)),
    }


CALLS = ["encode", "decode", "pack", "unpack", "Container.gcode", "convert bgcode", "convert wpx", "convert gcode",
         "Encoder", "Decoder"]


@pytest.fixture
def calls(tmp_path):
    """Every call on the example job."""
    return calls_on(EXAMPLES / "job.gcode", tmp_path)


@pytest.mark.parametrize("name", CALLS)
def test_every_count_of_threads_gives_the_same_bytes(name, large_job, tmp_path):
    call = calls_on(large_job.path, tmp_path)[name]
    made = call.run()
    for threads in [1, 2, 0]:
        assert call.run(threads=threads) == made, f"threads={threads}"


BAD_COUNTS = [
    (-1, ValueError, "threads must be 0 or more, not -1"),
    (-2 ** 70, ValueError, f"threads must be 0 or more, not {-2 ** 70}"),
    (2 ** 32, ValueError, "threads must be at most 4294967295, not 4294967296"),
    (2 ** 70, ValueError, f"threads must be at most 4294967295, not {2 ** 70}"),
    ("2", TypeError, "incompatible"),
    (1.0, TypeError, "incompatible"),
]


@pytest.mark.parametrize("threads,kind,text", BAD_COUNTS, ids=[repr(case[0]) for case in BAD_COUNTS])
@pytest.mark.parametrize("name", CALLS)
def test_a_count_of_threads_out_of_range_is_refused_before_the_call_starts(name, threads, kind, text, calls):
    call = calls[name]
    if call.output:
        call.output.write_bytes(b"kept")
    reports = []
    with pytest.raises(kind) as raised:
        call.run(threads=threads, progress=reports.append)
    assert text in str(raised.value)
    assert reports == []
    if call.output:
        assert call.output.read_bytes() == b"kept"


def reports_of(call):
    reports = []
    call.run(progress=reports.append)
    return reports


@pytest.mark.parametrize("name", CALLS)
def test_progress_gets_percentages_in_order_on_the_calling_thread(name, calls):
    threads = set()

    def progress(percent):
        threads.add(threading.get_ident())
        reports.append(percent)

    reports = []
    calls[name].run(progress=progress)
    assert reports == sorted(reports)
    # convert reports what the program prints (test_wpxconv.py), the other calls end at 100.
    assert name.startswith("convert") or reports[-1] == 100
    assert threads == {threading.get_ident()}


@pytest.mark.parametrize("result", [None, True, 0, "", []], ids=repr)
@pytest.mark.parametrize("name", CALLS)
def test_only_false_cancels(name, result, calls):
    call = calls[name]
    assert call.run(progress=lambda percent: result) == call.run()


# How a cancel leaves a convert's output, which held b"kept": emptied in wpx and bgcode mode, whose output is open
# from the start, and untouched in gcode mode before the text is written.
LEFT_AFTER_CANCEL = {
    ("convert bgcode", "first"): b"", ("convert bgcode", "last"): b"",
    ("convert wpx", "first"): b"", ("convert wpx", "last"): b"",
    ("convert gcode", "first"): b"kept",
}


@pytest.mark.parametrize("at", ["first", "last"])
@pytest.mark.parametrize("name", CALLS)
def test_returning_false_cancels_the_call_at_that_report(name, at, calls):
    call = calls[name]
    stop = 1 if at == "first" else len(reports_of(call))
    if call.output:
        call.output.write_bytes(b"kept")
    reports = []

    def progress(percent):
        reports.append(percent)
        return len(reports) < stop

    with pytest.raises(wpxconv.Error) as raised:
        call.run(progress=progress)
    assert (str(raised.value), raised.value.code, raised.value.line) == ("Cancelled.", wpxconv.Errc.cancelled, 0)
    assert len(reports) == stop
    if (name, at) in LEFT_AFTER_CANCEL:
        assert call.output.read_bytes() == LEFT_AFTER_CANCEL[name, at]


class Stop(Exception):
    pass


@pytest.mark.parametrize("at", ["first", "last"])
@pytest.mark.parametrize("name", CALLS)
def test_an_exception_from_progress_comes_out_unchanged_and_stops_the_call(name, at, calls):
    call = calls[name]
    stop = 1 if at == "first" else len(reports_of(call))
    raised = Stop("stopped")
    reports = []

    def progress(percent):
        reports.append(percent)
        if len(reports) == stop:
            raise raised

    with pytest.raises(Stop) as caught:
        call.run(progress=progress)
    assert caught.value is raised
    assert len(reports) == stop
