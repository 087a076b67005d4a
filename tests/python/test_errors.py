"""wpxconv.Errc and wpxconv.Error against the library's header, and the exceptions that are not wpxconv.Error."""

import enum
import pickle
import re
import subprocess
import sys
import textwrap

import pytest

import wpxconv
from conftest import EXAMPLES

HEADER = EXAMPLES.parent / "include" / "wpxconv" / "wpxconv.h"


def header_errc():
    """The members of enum class Errc, as the header declares them."""
    body = re.search(r"enum class Errc : int \{(.*?)\n\};", HEADER.read_text(), re.S).group(1)
    return {name: int(value) for name, value in re.findall(r"^\s*(\w+) = (\d+),", body, re.M)}


def test_errc_is_an_int_enum_of_the_header_names_and_values():
    assert issubclass(wpxconv.Errc, enum.IntEnum)
    assert wpxconv.Errc.__module__ == "wpxconv"
    declared = header_errc()
    assert len(declared) == 17
    assert {member.name: member.value for member in wpxconv.Errc} == declared


@pytest.mark.parametrize("name,value", [("lineNotStorable", 1), ("badMetadata", 4), ("notAContainer", 5),
                                        ("openFailed", 14), ("cancelled", 16), ("compressionFailed", 17)])
def test_errc_values_are_those_the_header_documents(name, value):
    assert wpxconv.Errc[name] == value
    assert wpxconv.Errc(value).name == name


def test_error_is_an_exception_with_its_message_code_and_line():
    failure = wpxconv.Error("Error occured during processing file. Bad sign in g-code detected.",
                            wpxconv.Errc.lineNotStorable, 2)
    assert isinstance(failure, Exception)
    assert wpxconv.Error.__module__ == "wpxconv"
    assert str(failure) == "Error occured during processing file. Bad sign in g-code detected."
    assert (failure.code, failure.line) == (wpxconv.Errc.lineNotStorable, 2)
    assert wpxconv.Error("Cancelled.", wpxconv.Errc.cancelled).line == 0


def test_a_raised_error_survives_pickling_whole():
    with pytest.raises(wpxconv.Error) as raised:
        wpxconv.encode(b"G28\nM84 X Y E\n")
    copy = pickle.loads(pickle.dumps(raised.value))
    assert type(copy) is wpxconv.Error
    assert (str(copy), copy.code, copy.line) == (str(raised.value), wpxconv.Errc.lineNotStorable, 2)


def test_the_line_counts_the_whole_text_across_the_pieces_an_encoder_is_fed():
    text = b"G1 X1 Y2\n" * 5000 + b"M84 X Y E\n" + b"G28\n"
    with pytest.raises(wpxconv.Error) as raised:
        encoder = wpxconv.Encoder()
        for start in range(0, len(text), 7):
            encoder.feed(text[start:start + 7])
        encoder.finish()
    assert (raised.value.code, raised.value.line) == (wpxconv.Errc.lineNotStorable, 5001)
    assert str(raised.value) == "Error occured during processing file. Bad sign in g-code detected."


def test_running_out_of_memory_raises_memory_error():
    """Under a limit on its address space a decode that cannot hold its text raises MemoryError, and the
    process goes on."""
    line = b"G1 X1.5 Y2.25 E0.125\n"
    program = textwrap.dedent(f"""
        import resource
        import wpxconv

        stream = wpxconv.encode({line!r} * 1_000_000)
        with open("/proc/self/status") as status:
            size = next(int(line.split()[1]) << 10 for line in status if line.startswith("VmSize:"))
        resource.setrlimit(resource.RLIMIT_AS, (size + (8 << 20), resource.RLIM_INFINITY))
        try:
            wpxconv.decode(stream, threads=1)
        except MemoryError:
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            print(len(wpxconv.decode(stream, threads=1)))
    """)
    run = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, check=False)
    assert run.returncode == 0, run.stderr
    assert run.stdout == f"{len(wpxconv.decode(wpxconv.encode(line * 1_000_000)))}\n"
