"""Fixtures: the installed prefix the binding runs over, and its tools.

HALVOMIDE_PREFIX names an installed prefix (cmake --install); the library
is taken from HALVOMIDE_LIBRARY when set, else from PREFIX/lib."""
import os
import subprocess
from pathlib import Path

import pytest


@pytest.fixture(scope="session")
def prefix():
    p = os.environ.get("HALVOMIDE_PREFIX")
    if not p:
        pytest.fail("HALVOMIDE_PREFIX must name an installed prefix (cmake --install build --prefix P)")
    return Path(p)


@pytest.fixture(scope="session")
def library(prefix):
    return os.environ.get("HALVOMIDE_LIBRARY") or str(prefix / "lib" / "libQelthalvomide.so")


@pytest.fixture(scope="session")
def tuning(prefix):
    return prefix / "share" / "qelthalvomide" / "sample.xml"


@pytest.fixture(scope="session")
def tool(prefix):
    def path(name):
        return str(prefix / "bin" / name)
    return path


@pytest.fixture(scope="session")
def scenes(tool, tmp_path_factory):
    """Every synthetic scene, 24 frames each: {name: manifest path}."""
    out = tmp_path_factory.mktemp("scenes")
    subprocess.run([tool("halvomide-synth"), "--out", str(out)], check=True, stdout=subprocess.DEVNULL)
    listing = subprocess.run([tool("halvomide-synth"), "--list"], check=True, capture_output=True, text=True)
    names = [line.split()[0] for line in listing.stdout.splitlines() if line.strip()]
    assert names, "halvomide-synth lists no scene"
    return {n: out / n / "manifest.jsonl" for n in names}
