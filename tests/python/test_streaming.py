"""wpxconv.Encoder and wpxconv.Decoder against encode() and decode(): the pieces they hand out, and how they end:
finished, failed, closed, or at the end of a with block."""

import pytest

import wpxconv
from conftest import EXAMPLES

STREAMING = [(wpxconv.Encoder, wpxconv.encode), (wpxconv.Decoder, wpxconv.decode)]
STREAMING_IDS = ["Encoder", "Decoder"]


def cut(data, size):
    return [data[start:start + size] for start in range(0, len(data), size)]


def input_of(whole_call, gcode):
    """What a streaming object of the kind is fed: the text itself, or its stream."""
    return gcode if whole_call is wpxconv.encode else wpxconv.encode(gcode)


def fed(coder, pieces):
    made = []
    for piece in pieces:
        made += coder.feed(piece)
    return made + coder.finish()


@pytest.mark.parametrize("size", [4099, (1 << 20) + 3, None], ids=["4099", "1 MiB + 3", "whole"])
@pytest.mark.parametrize("kind,whole_call", STREAMING, ids=STREAMING_IDS)
def test_the_pieces_joined_are_what_the_whole_call_makes(kind, whole_call, size, job):
    data = input_of(whole_call, job.gcode)
    made = fed(kind(), cut(data, size or len(data)))
    assert all(type(piece) is bytes for piece in made)
    assert b"".join(made) == whole_call(data)


SMALL_TEXTS = {"empty": b"", "no last line feed": b"G28", "blank lines and a comment": b"G28\n\n;c\n\n",
               "the example job": (EXAMPLES / "job.gcode").read_bytes()}


@pytest.mark.parametrize("size", [1, 7])
@pytest.mark.parametrize("text", SMALL_TEXTS)
@pytest.mark.parametrize("kind,whole_call", STREAMING, ids=STREAMING_IDS)
def test_input_may_be_cut_anywhere_and_be_any_bytes_like_object(kind, whole_call, text, size):
    data = input_of(whole_call, SMALL_TEXTS[text])
    pieces = [memoryview(piece) if i % 2 else bytearray(piece) for i, piece in enumerate(cut(data, size))]
    assert b"".join(fed(kind(), pieces)) == whole_call(data)


@pytest.mark.parametrize("kind,whole_call", STREAMING, ids=STREAMING_IDS)
def test_a_large_job_comes_out_in_pieces_as_they_are_made(kind, whole_call, large_job):
    data = input_of(whole_call, large_job.gcode)
    coder = kind()
    fed_once = coder.feed(data)
    made = fed_once + coder.finish()
    whole = whole_call(data)
    assert b"".join(made) == whole
    # Pieces of about 1 MiB from the encoder; from the decoder, which decodes on the calling thread, each piece of
    # at most 256 KiB once it is full.
    assert len(made) > 1
    if kind is wpxconv.Decoder:
        assert max(map(len, made)) <= 256 << 10
        assert len(fed_once) >= len(whole) // (256 << 10) - 1


@pytest.mark.parametrize("kind,whole_call", STREAMING, ids=STREAMING_IDS)
def test_a_with_block_finishes_on_a_normal_exit_and_leaves_the_last_pieces_to_iteration(kind, whole_call):
    data = input_of(whole_call, SMALL_TEXTS["the example job"])
    made = []
    with kind() as coder:
        for piece in cut(data, 4096):
            made += coder.feed(piece)
    last = list(coder)
    assert last
    assert b"".join(made + last) == whole_call(data)
    assert list(coder) == []
    with pytest.raises(ValueError):
        coder.feed(b"")


@pytest.mark.parametrize("kind", [wpxconv.Encoder, wpxconv.Decoder], ids=STREAMING_IDS)
def test_a_with_block_after_its_own_finish_finishes_nothing_more(kind):
    with kind() as coder:
        coder.finish()
    assert list(coder) == []


class Stop(Exception):
    pass


def test_an_exception_in_a_with_block_closes_the_decoder_without_finishing_it():
    stream = wpxconv.encode(b"G28\nG1 X1\n")
    stop = Stop()
    with pytest.raises(Stop) as caught:
        with wpxconv.Decoder() as decoder:
            # Cut inside its last entry, which finish() would refuse.
            decoder.feed(stream[:-1])
            raise stop
    assert caught.value is stop
    assert list(decoder) == []
    for call in [lambda: decoder.feed(b""), decoder.finish]:
        with pytest.raises(ValueError, match=r"^The decoder is closed\.$"):
            call()


def test_a_with_block_that_ends_inside_an_entry_raises_as_finish_does():
    stream = wpxconv.encode(b"G28\nG1 X1\n")
    with pytest.raises(wpxconv.Error) as raised:
        with wpxconv.Decoder() as decoder:
            decoder.feed(stream[:-1])
    assert (str(raised.value), raised.value.code) == ("Binary G-code data is truncated.",
                                                      wpxconv.Errc.truncatedStream)


def test_what_a_failed_feed_made_is_handed_out_by_iteration():
    """What the decoder made of the entries before a damaged one is all of their text."""
    stream = wpxconv.encode(SMALL_TEXTS["the example job"] * 20)
    # G28 sums to a nibble of 0 (0xFF and C0 00 00 make 0x1BF, 0xC0 modulo 255); 1 is stored.
    damaged = stream + bytes.fromhex("C1 00 00 1C")
    decoder = wpxconv.Decoder()
    with pytest.raises(wpxconv.Error) as raised:
        decoder.feed(damaged)
    assert (str(raised.value), raised.value.code) == ("Binary G-code data is damaged.", wpxconv.Errc.damagedStream)
    assert b"".join(decoder) == wpxconv.decode(stream)
    assert list(decoder) == []


def test_a_with_block_whose_failure_was_caught_inside_it_does_not_finish_again():
    with wpxconv.Encoder() as encoder:
        with pytest.raises(wpxconv.Error):
            encoder.feed(b"G28\nM84 X Y E\n")
            encoder.finish()
    with pytest.raises(ValueError):
        encoder.feed(b"G28\n")


# A line the format cannot store, and an entry with a wrong nibble after a good stream.
BAD_INPUTS = {wpxconv.Encoder: b"M84 X Y E\n",
              wpxconv.Decoder: wpxconv.encode(b"G28\n") + bytes.fromhex("C1 00 00 1C")}
ENDINGS = {
    "finished": lambda coder: coder.finish(),
    "failed": lambda coder: fed(coder, [BAD_INPUTS[type(coder)]]),
    "closed": lambda coder: coder.close(),
}


@pytest.mark.parametrize("ending", ENDINGS)
@pytest.mark.parametrize("kind", [wpxconv.Encoder, wpxconv.Decoder], ids=STREAMING_IDS)
def test_after_its_end_a_streaming_object_takes_nothing_more(kind, ending):
    coder = kind()
    try:
        ENDINGS[ending](coder)
    except wpxconv.Error:
        assert ending == "failed"
    for call in [lambda: coder.feed(b"G28\n"), coder.finish]:
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value)
    coder.close()
    coder.close()


@pytest.mark.parametrize("reentry", ["feed", "finish", "close"])
def test_a_call_into_a_streaming_object_during_its_own_call_is_refused(reentry):
    def progress(percent):
        method = getattr(encoder, reentry)
        method(b"G28\n") if reentry == "feed" else method()

    encoder = wpxconv.Encoder(progress=progress)
    with pytest.raises(RuntimeError, match=r"^The encoder is already in a call\.$"):
        encoder.feed(b"G28\n")
        encoder.finish()
