"""The Python module against the program: each function must give the bytes, the text, the progress
and the message that the built program gives for the same input."""

import os
import signal
import struct
import threading
from pathlib import Path

import pytest

import wpxconv
from conftest import (EXAMPLES, container_arguments, example_previews, preview_paths, program_output,
                      run_program)

METADATA = EXAMPLES / "job.meta"


def program_container(tmp_path, gcode, compress):
    output = tmp_path / ("program.compressed.wpx" if compress else "program.wpx")
    return program_output(output, *container_arguments(output, gcode, METADATA, compress))


def program_text(tmp_path, container):
    source = tmp_path / "decoded.wpx"
    source.write_bytes(container)
    output = tmp_path / "program.gcode"
    return program_output(output, "-m", "gcode", output, source)


def float32(value):
    return struct.unpack(">f", struct.pack(">f", value))[0]


def test_version_is_the_project_version():
    assert wpxconv.__version__ == os.environ["WPX_PROJECT_VERSION"]


def test_encode_writes_what_bgcode_mode_writes(job, tmp_path):
    output = tmp_path / "program.bgcode"
    assert wpxconv.encode(job.gcode) == program_output(output, "-m", "bgcode", output, job.path)
    # Any bytes-like object will do.
    assert wpxconv.encode(bytearray(job.gcode)) == wpxconv.encode(memoryview(job.gcode))


def test_decode_writes_what_gcode_mode_writes(job, tmp_path):
    stream_path = tmp_path / "program.bgcode"
    stream = program_output(stream_path, "-m", "bgcode", stream_path, job.path)
    assert wpxconv.decode(stream) == program_text(tmp_path, program_container(tmp_path, job.path, False))


@pytest.mark.parametrize("compress", [False, True], ids=["plain", "compressed"])
def test_pack_writes_what_wpx_mode_writes_and_unpack_reads_it(job, compress, tmp_path):
    expected = program_container(tmp_path, job.path, compress)
    assert wpxconv.pack(job.gcode, METADATA.read_bytes(), example_previews(), compress) == expected

    container = wpxconv.unpack(expected)
    assert container.compressed is compress
    assert container.previews == tuple(example_previews())
    assert container.gcode() == program_text(tmp_path, expected)


def test_unpack_reads_the_metadata_values_by_their_field_types():
    # The example job's values (examples/job.meta): integers, floats as stored in single precision, texts.
    container = wpxconv.unpack(wpxconv.pack(b"G28\n", METADATA.read_bytes(), [b""] * 4))
    assert container.metadata == (1, 20, b"PLA", b"Generic PLA", b"Example cube", 215, b"Bowden 0.4",
                                  b"example-printer", 3600, 120, b"0.4 mm", b"0.2 mm", 12.5, 60, b"2026-12-21",
                                  b"examples", float32(1.24), 1)
    assert [type(value) for value in container.metadata[:3]] == [int, int, bytes]
    assert type(container.metadata[12]) is float


def write(path, content):
    path.write_bytes(content)
    return path


CONVERT_CASES = {
    "bgcode": lambda d, gcode: ["bgcode", d / "out", gcode],
    "wpx": lambda d, gcode: ["wpx", d / "out", gcode, METADATA, preview_paths()],
    "wpx compressed": lambda d, gcode: ["wpx", d / "out", gcode, METADATA, preview_paths(), True],
    "bgcode, a line that cannot be stored":
        lambda d, gcode: ["bgcode", d / "out", write(d / "bad.gcode", b"G28\nM84 X Y E\n")],
    "wpx, three previews": lambda d, gcode: ["wpx", d / "out", gcode, METADATA, preview_paths()[:3]],
    "wpx, bad metadata": lambda d, gcode: ["wpx", d / "out", gcode, write(d / "job.meta", b"1;2;3"),
                                           preview_paths()],
    "gcode, not a container": lambda d, gcode: ["gcode", d / "out", gcode],
}


def arguments_of(mode, output, input, metadata=None, previews=(), compress=False, screenshot=None):
    words = ["-m", mode, *(["-c"] if compress else []), *(["-e", screenshot] if screenshot else []), output, input]
    return words + ([metadata] if metadata else []) + list(previews)


def file_state(path):
    return path.read_bytes() if path.exists() else None


@pytest.mark.parametrize("case", CONVERT_CASES)
def test_convert_runs_as_the_program_runs(case, job, tmp_path):
    gcode = job.path
    program_dir, library_dir = tmp_path / "program", tmp_path / "library"
    program_dir.mkdir()
    library_dir.mkdir()
    program_call = CONVERT_CASES[case](program_dir, gcode)
    (program_dir / "out").write_bytes(b"kept")
    run = run_program(*arguments_of(*program_call))

    call = CONVERT_CASES[case](library_dir, gcode)
    (library_dir / "out").write_bytes(b"kept")
    reported = []
    try:
        wpxconv.convert(*call, progress=reported.append)
        message = None
    except wpxconv.Error as error:
        message = str(error)
    assert message == (run.failure() if run.status else None)
    assert reported == run.percentages()
    assert file_state(library_dir / "out") == file_state(program_dir / "out")


@pytest.mark.parametrize("compress", [False, True], ids=["plain", "compressed"])
def test_convert_decodes_and_extracts_the_screenshot(job, compress, tmp_path):
    container = tmp_path / "job.wpx"
    container.write_bytes(program_container(tmp_path, job.path, compress))
    run = run_program("-m", "gcode", "-e", tmp_path / "program.png", tmp_path / "program.gcode", container)
    reported = []
    wpxconv.convert("gcode", tmp_path / "out.gcode", container, screenshot=str(tmp_path / "shot.png"),
                    progress=reported.append)
    assert reported == run.percentages()
    assert (tmp_path / "out.gcode").read_bytes() == (tmp_path / "program.gcode").read_bytes()
    assert (tmp_path / "shot.png").read_bytes() == example_previews()[3]


SECTION_NAMES = [b"METADATA", b"PREVIEW64X48", b"PREVIEW220X165", b"PREVIEW640X480", b"PREVIEW800X600"]


def sections_of(container):
    """The six sections of a container, by the descriptor table that follows its 16-byte master header."""
    places = [struct.unpack(">QQ", container[32 * i + 32:32 * i + 48]) for i in range(6)]
    return [container[offset:offset + size] for offset, size in places]


def container_of(sections, bgcode_name):
    """A container of six sections laid out by the format's definition: master header, descriptors, sections."""
    image = b"WPX\n" + struct.pack(">HH", 1, 6) + bytes(8)
    offset = 16 + 32 * 6
    for name, content in zip(SECTION_NAMES + [bgcode_name], sections):
        image += name.ljust(16, b"\0") + struct.pack(">QQ", offset, len(content))
        offset += len(content)
    return image + b"".join(sections)


@pytest.fixture(scope="module")
def failure_inputs(tmp_path_factory):
    """Per failure: the program's arguments and the library's call, on the same bytes."""
    d = tmp_path_factory.mktemp("failures")
    inputs = {}
    for title, text in [("a bare axis letter", b"G28\nM84 X Y E\n"), ("a macro", b"print_start EXTRUDER=215\n"),
                        ("a long comment", b"G28\nG1 X1\n;" + b"c" * 70000 + b"\n"),
                        ("a long line", b"G28\nG28" + b" " * (1 << 20) + b"\n")]:
        path = write(d / f"{title}.gcode", text)
        inputs[title] = (["-m", "bgcode", d / "out", path], lambda text=text: wpxconv.encode(text))
    for title, text in [("17 metadata values", b"20;a;b;c;30;d;e;40;50;f;g;1.5;60;h;i;2.5;70"),
                        ("an integer without digits", b"x;20;a;b;c;30;d;e;40;50;f;g;1.5;60;h;i;2.5;70")]:
        path = write(d / f"{title}.meta", text)
        inputs[title] = (container_arguments(d / "out", EXAMPLES / "job.gcode", path, False),
                         lambda text=text: wpxconv.pack(b"G28\n", text, example_previews()))

    good = program_container(d, EXAMPLES / "job.gcode", True)
    sections = sections_of(good)
    stream = program_output(d / "job.bgcode", "-m", "bgcode", d / "job.bgcode", write(d / "job.gcode", b"G28\n"))
    # The last entry loses two bytes of its argument.
    cut_entry = stream + bytes.fromhex("C0 10 00 01 97 3F 80")
    # G28 sums to a nibble of 0 (0xFF and C0 00 00 make 0x1BF, 0xC0 modulo 255); 1 is stored.
    bad_nibble = stream + bytes.fromhex("C1 00 00 1C")
    for title, container, decodes in [
            ("G-code text", b"G28\n", False),
            ("a wrong nibble", container_of(sections[:5] + [bad_nibble], b"BGCODE"), True),
            ("a container cut short", good[:-1], False),
            ("an entry cut by the end", container_of(sections[:5] + [cut_entry], b"BGCODE"), True),
            ("a gzip member cut short", container_of(sections[:5] + [sections[5][:-1]], b"BGCODE.GZ"), True)]:
        path = write(d / f"{title}.wpx", container)
        library = (lambda c=container: wpxconv.unpack(c).gcode()) if decodes else (lambda c=container:
                                                                                      wpxconv.unpack(c))
        inputs[title] = (["-m", "gcode", d / "out", path], library)
    inputs["a missing input"] = (["-m", "bgcode", d / "out", d / "missing.gcode"],
                                 lambda: wpxconv.convert("bgcode", d / "out", d / "missing.gcode"))
    inputs["the input as output"] = (["-m", "bgcode", d / "job.gcode", d / "job.gcode"],
                                     lambda: wpxconv.convert("bgcode", d / "job.gcode", d / "job.gcode"))
    return inputs


E = wpxconv.Errc

FAILURES = [
    # call, input, the program's message, the library's code and line
    ("encode", "a bare axis letter", "Error occured during processing file. Bad sign in g-code detected.",
     E.lineNotStorable, 2),
    ("encode", "a macro", "map::at", E.lineNotStorable, 1),
    ("encode", "a long comment", "Error occured during processing file. Comment is too long.", E.commentTooLong, 3),
    ("encode", "a long line", "Error occured during processing file. Line is too long.", E.lineTooLong, 2),
    ("pack", "17 metadata values", "Bad number of arguments for metadata.", E.badMetadata, 0),
    ("pack", "an integer without digits", "stoi", E.badMetadata, 0),
    ("unpack", "G-code text", "Specified file doesn't contain WPX file header.", E.notAContainer, 0),
    ("unpack", "a container cut short", "Container file is truncated.", E.truncatedContainer, 0),
    ("Container.gcode", "an entry cut by the end", "Binary G-code data is truncated.", E.truncatedStream, 0),
    ("Container.gcode", "a wrong nibble", "Binary G-code data is damaged.", E.damagedStream, 0),
    ("Container.gcode", "a gzip member cut short", "Buffer error during gzip inflation.", E.damagedMember, 0),
    ("convert", "a missing input", "Couldn't load g-code file. Path doesn't exist.", E.openFailed, 0),
    ("convert", "the input as output", "Arguments duplicated. They should be unique.", E.sameFile, 0),
]


@pytest.mark.parametrize("title,message,code,line", [case[1:] for case in FAILURES],
                         ids=[f"{case[0]}: {case[1]}" for case in FAILURES])
def test_every_failure_raises_error_with_the_program_message(title, message, code, line, failure_inputs):
    program_arguments, library_call = failure_inputs[title]
    assert run_program(*program_arguments).failure() == message
    with pytest.raises(wpxconv.Error) as raised:
        library_call()
    assert str(raised.value) == message
    assert raised.value.code is code
    assert raised.value.line == line


BAD_ARGUMENTS = [
    ("text for bytes", lambda: wpxconv.encode("G28\n"), TypeError, "incompatible function arguments"),
    ("None for bytes", lambda: wpxconv.decode(None), TypeError, "incompatible function arguments"),
    ("three previews", lambda: wpxconv.pack(b"", b"", [b""] * 3), ValueError,
     "previews must hold 4 items, smallest first, not 3"),
    ("a preview of text", lambda: wpxconv.pack(b"", b"", [b"", b"", b"", "x"]), TypeError,
     "incompatible function arguments"),
    ("previews as one bytes object", lambda: wpxconv.pack(b"", b"", b"abcd"), TypeError,
     "incompatible function arguments"),
    ("an unknown mode", lambda: wpxconv.convert("GCODE", "out", "in"), ValueError,
     "Value 'GCODE' not expected. Allowed values are: wpx, bgcode, gcode"),
    ("five preview paths", lambda: wpxconv.convert("wpx", "out", "in", "meta", ["p"] * 5), ValueError,
     "previews must hold at most 4 items, smallest first, not 5"),
    ("one preview path as text", lambda: wpxconv.convert("wpx", "out", "in", "meta", "p.png"), TypeError,
     "incompatible function arguments"),
    ("a progress that cannot be called", lambda: wpxconv.convert("bgcode", "out", "in", progress=5), TypeError,
     "incompatible function arguments"),
    ("a container made by hand", lambda: wpxconv.Container(), TypeError, "No constructor defined"),
    ("threads by position", lambda: wpxconv.encode(b"", 1), TypeError, "incompatible function arguments"),
    ("progress of a streaming object by position", lambda: wpxconv.Decoder(0, print), TypeError,
     "incompatible constructor arguments"),
]


@pytest.mark.parametrize("call,kind,text", [case[1:] for case in BAD_ARGUMENTS],
                         ids=[case[0] for case in BAD_ARGUMENTS])
def test_bad_arguments_raise_type_or_value_errors(call, kind, text):
    with pytest.raises(kind) as raised:
        call()
    assert text in str(raised.value)


class Stop(Exception):
    pass


STOPS = [
    # mode, the report that raises, how the output is left: a failure empties a wpx or bgcode output, open from
    # the start, and leaves a gcode output alone until it is opened, after the container is checked.
    ("bgcode", 1, b""),
    ("wpx", 1, b""),
    ("wpx", 3, b""),
    ("gcode", 1, b"kept"),
]


@pytest.mark.parametrize("raised", [Stop("stopped"), KeyboardInterrupt()], ids=["exception", "interruption"])
@pytest.mark.parametrize("mode,stopping_report,left", STOPS, ids=[f"{m}, report {r}" for m, r, _ in STOPS])
def test_a_raising_progress_callback_stops_the_run(mode, stopping_report, left, raised, tmp_path):
    source = EXAMPLES / "job.gcode"
    if mode == "gcode":
        source = write(tmp_path / "job.wpx", program_container(tmp_path, source, True))
    output = write(tmp_path / "out", b"kept")
    calls = []

    def progress(percent):
        calls.append(percent)
        if len(calls) == stopping_report:
            raise raised

    with pytest.raises(type(raised)) as caught:
        wpxconv.convert(mode, output, source, METADATA, preview_paths(), progress=progress)
    assert caught.value is raised
    assert len(calls) == stopping_report
    assert output.read_bytes() == left


def test_an_interruption_stops_a_run_at_its_next_report(tmp_path):
    """Ctrl-C while a run without a callback waits for its input: the run stops at its next report, as a failure
    stops it."""
    fifo = tmp_path / "job.gcode"
    os.mkfifo(fifo)
    main_thread = threading.get_ident()

    def feed():
        # The pipe opens once the run opens its input: the run is under way from here on.
        with open(fifo, "wb") as pipe:
            pipe.write(b"G28\n" * 1000)
            signal.pthread_kill(main_thread, signal.SIGINT)

    feeder = threading.Thread(target=feed)
    feeder.start()
    output = tmp_path / "out.bgcode"
    with pytest.raises(KeyboardInterrupt):
        wpxconv.convert("bgcode", output, fifo)
    feeder.join()
    assert output.read_bytes() == b""


def test_progress_is_called_on_the_calling_thread(tmp_path):
    threads = set()
    wpxconv.convert("bgcode", tmp_path / "out", EXAMPLES / "job.gcode",
                    progress=lambda percent: threads.add(threading.get_ident()))
    assert threads == {threading.get_ident()}


def test_conversions_run_on_several_threads_at_once(job, tmp_path):
    expected = program_output(tmp_path / "program.bgcode", "-m", "bgcode", tmp_path / "program.bgcode", job.path)
    gcode = job.gcode
    results = {}

    def work(index):
        output = tmp_path / f"library{index}"
        wpxconv.convert("bgcode", output, job.path)
        results[index] = (output.read_bytes(), wpxconv.encode(gcode), wpxconv.decode(expected))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    text = wpxconv.decode(expected)
    assert results == {i: (expected, expected, text) for i in range(4)}


def test_paths_may_be_path_objects_or_text(tmp_path):
    wpxconv.convert("bgcode", str(tmp_path / "a"), str(EXAMPLES / "job.gcode"))
    wpxconv.convert("bgcode", Path(tmp_path / "b"), EXAMPLES / "job.gcode")
    assert (tmp_path / "a").read_bytes() == (tmp_path / "b").read_bytes()


def public_parts():
    """Every public function, class, method and property of the module, by its dotted name."""
    for name, value in vars(wpxconv).items():
        if name.startswith("_") or isinstance(value, str):
            continue
        yield name, value
        if isinstance(value, type) and not issubclass(value, wpxconv.Errc):
            for attribute, member in vars(value).items():
                if callable(member) or isinstance(member, property):
                    if not attribute.startswith("_") or attribute in {"__init__", "__iter__", "__enter__", "__exit__"}:
                        yield f"{name}.{attribute}", member


def description(doc, name):
    """A docstring without the signatures pybind11 puts first."""
    short_name = name.rsplit(".", 1)[-1]
    lines = (doc or "").splitlines()
    while lines and (lines[0].startswith(f"{short_name}(") or lines[0].startswith("Overloaded function")):
        lines.pop(0)
    return "\n".join(lines).strip()


def test_every_public_part_has_a_docstring():
    parts = dict(public_parts())
    assert {"encode", "Encoder.feed", "Decoder.__exit__", "Container.metadata", "Error.__init__"} <= parts.keys()
    undocumented = [name for name, part in parts.items() if len(description(part.__doc__, name).split()) < 3]
    assert undocumented == []
