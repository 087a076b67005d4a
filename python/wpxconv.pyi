import enum
from collections.abc import Callable, Iterator, Sequence
from types import TracebackType
from typing import Literal

from _typeshed import ReadableBuffer, StrOrBytesPath

__version__: str

# Returning False cancels the call; None, True or anything else goes on.
_Progress = Callable[[int], bool | None]

class Errc(enum.IntEnum):
    lineNotStorable = 1
    commentTooLong = 2
    lineTooLong = 3
    badMetadata = 4
    notAContainer = 5
    truncatedContainer = 6
    missingSection = 7
    truncatedStream = 8
    damagedStream = 9
    damagedMember = 10
    changedWhileRead = 11
    readFailed = 12
    writeFailed = 13
    openFailed = 14
    sameFile = 15
    cancelled = 16
    compressionFailed = 17

class Error(Exception):
    code: Errc
    line: int
    def __init__(self, message: str, code: Errc, line: int = 0) -> None: ...

def encode(gcode: ReadableBuffer, *, threads: int = 0, progress: _Progress | None = None) -> bytes: ...
def decode(bgcode: ReadableBuffer, *, threads: int = 0, progress: _Progress | None = None) -> bytes: ...
def pack(
    gcode: ReadableBuffer,
    metadata: ReadableBuffer,
    previews: Sequence[ReadableBuffer],
    compress: bool = False,
    *,
    threads: int = 0,
    progress: _Progress | None = None,
) -> bytes: ...

class Container:
    @property
    def compressed(self) -> bool: ...
    @property
    def previews(self) -> tuple[bytes, bytes, bytes, bytes]: ...
    @property
    def metadata(self) -> tuple[int | float | bytes, ...]: ...
    def gcode(self, *, threads: int = 0, progress: _Progress | None = None) -> bytes: ...

def unpack(container: ReadableBuffer, *, threads: int = 0, progress: _Progress | None = None) -> Container: ...
def convert(
    mode: Literal["wpx", "bgcode", "gcode"],
    output: StrOrBytesPath,
    input: StrOrBytesPath,
    metadata: StrOrBytesPath | None = None,
    previews: Sequence[StrOrBytesPath] = (),
    compress: bool = False,
    screenshot: StrOrBytesPath | None = None,
    progress: _Progress | None = None,
    *,
    threads: int = 0,
) -> None: ...

class Encoder:
    def __init__(self, *, threads: int = 0, progress: _Progress | None = None) -> None: ...
    def feed(self, gcode: ReadableBuffer) -> list[bytes]: ...
    def finish(self) -> list[bytes]: ...
    def close(self) -> None: ...
    def __iter__(self) -> Iterator[bytes]: ...
    def __enter__(self) -> Encoder: ...
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None: ...

class Decoder:
    def __init__(self, *, threads: int = 0, progress: _Progress | None = None) -> None: ...
    def feed(self, bgcode: ReadableBuffer) -> list[bytes]: ...
    def finish(self) -> list[bytes]: ...
    def close(self) -> None: ...
    def __iter__(self) -> Iterator[bytes]: ...
    def __enter__(self) -> Decoder: ...
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None: ...
