"""Where the binding looks for the shared library."""
import os
from pathlib import Path

import pytest

import halvomide
from halvomide import _library


@pytest.fixture
def fresh(monkeypatch):
    monkeypatch.setattr(_library, "_loaded", {})
    monkeypatch.delenv(_library.ENV_VAR, raising=False)


def test_environment_variable_names_the_library(fresh, monkeypatch, library, tmp_path):
    monkeypatch.setenv(_library.ENV_VAR, str(tmp_path / "nothing-here.so"))
    with pytest.raises(OSError, match="nothing-here.so"):
        _library.load()
    monkeypatch.setenv(_library.ENV_VAR, library)
    assert _library.load() is _library.load(library)


def test_the_prefix_lib_of_an_installed_package(fresh, monkeypatch, library, tmp_path):
    """PREFIX/lib/pythonX.Y/site-packages/halvomide finds PREFIX/lib/libQelthalvomide.so."""
    package = tmp_path / "lib" / "python3" / "site-packages" / "halvomide"
    package.mkdir(parents=True)
    (tmp_path / "lib" / "libQelthalvomide.so").symlink_to(os.path.realpath(library))
    monkeypatch.setattr(_library, "__file__", str(package / "_library.py"))
    assert _library.candidates()[0] == tmp_path / "lib" / "libQelthalvomide.so"
    lib = _library.load()
    assert lib._name == str(tmp_path / "lib" / "libQelthalvomide.so")


def test_explicit_path_comes_first(fresh, monkeypatch, library, tmp_path):
    monkeypatch.setenv(_library.ENV_VAR, library)
    assert _library.candidates(tmp_path / "x.so") == [tmp_path / "x.so"]
