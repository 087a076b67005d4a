"""What the module's tests share: the built program, the seeded job generator and the example job.

The paths come from the environment that CTest sets: WPXCONV_PROGRAM, WPX_GENERATOR, WPX_EXAMPLES.
"""

import os
import subprocess
from dataclasses import dataclass
from pathlib import Path

import pytest

PROGRAM = os.environ["WPXCONV_PROGRAM"]
GENERATOR = os.environ["WPX_GENERATOR"]
EXAMPLES = Path(os.environ["WPX_EXAMPLES"])
PREVIEW_NAMES = ["p64x48.png", "p220x165.png", "p640x480.png", "p800x600.png"]

# The generator's default seed, and the one after it.
SEEDS = [20261221, 20261222]


@dataclass
class ProgramRun:
    status: int
    out: str
    err: str

    def percentages(self):
        return [int(line.rstrip("%")) for line in self.out.splitlines()]

    def failure(self):
        """The message of a failed run, without its line end."""
        assert self.status == 255, self.out
        assert self.err.endswith("\n")
        return self.err[:-1]


def run_program(*arguments):
    completed = subprocess.run([PROGRAM, *map(str, arguments)], capture_output=True, text=True, check=False)
    return ProgramRun(completed.returncode, completed.stdout, completed.stderr)


def program_output(output, *arguments):
    """The file the program writes at output; the run must succeed."""
    run = run_program(*arguments)
    assert run.status == 0, run.err
    return Path(output).read_bytes()


def preview_paths():
    return [EXAMPLES / name for name in PREVIEW_NAMES]


def example_previews():
    return [path.read_bytes() for path in preview_paths()]


def container_arguments(output, gcode, metadata, compress):
    return ["-m", "wpx", *(["-c"] if compress else []), output, gcode, metadata, *preview_paths()]


@dataclass
class Job:
    title: str
    path: Path

    @property
    def gcode(self):
        return self.path.read_bytes()


@pytest.fixture(scope="session", params=["example"] + [f"seed {seed}" for seed in SEEDS])
def job(request, tmp_path_factory):
    """The example job, and jobs of the seeded generator (the seed is in the test's name)."""
    if request.param == "example":
        return Job(request.param, EXAMPLES / "job.gcode")
    seed = request.param.split()[1]
    path = tmp_path_factory.mktemp("jobs") / f"{seed}.gcode"
    subprocess.run([GENERATOR, "150000", str(path), seed], check=True)
    return Job(request.param, path)


@pytest.fixture(scope="session")
def large_job(tmp_path_factory):
    """A job of the seeded generator of 4 MiB: work for several threads, and for the streaming objects' pieces."""
    path = tmp_path_factory.mktemp("jobs") / "large.gcode"
    subprocess.run([GENERATOR, str(4 << 20), str(path), str(SEEDS[0])], check=True)
    return Job("large", path)
