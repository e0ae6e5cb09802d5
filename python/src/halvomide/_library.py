"""Finding and loading libQelthalvomide."""
import ctypes
import ctypes.util
import os
from pathlib import Path

from . import _records

ENV_VAR = "HALVOMIDE_LIBRARY"
NAMES = ("libQelthalvomide.so", "libQelthalvomide.so.2")

_loaded = {}


def candidates(path=None):
    """The places looked at, in order: `path`, $HALVOMIDE_LIBRARY, the package's
    own directory, the lib/ of the prefix the package is installed under, then
    the dynamic linker's own search (LD_LIBRARY_PATH, the system's cache)."""
    if path is not None:
        return [Path(path)]
    env = os.environ.get(ENV_VAR)
    if env:
        return [Path(env)]
    here = Path(__file__).resolve().parent
    found = []
    # <prefix>/lib/pythonX.Y/site-packages/halvomide -> <prefix>/lib
    for d in (here, here.parent.parent.parent):
        found += [d / n for n in NAMES]
    return [p for p in found if p.exists()] + [Path(n) for n in NAMES]


def load(path=None):
    """The library as a ctypes.CDLL with the five functions declared.

    Raises OSError naming every place looked at when none could be loaded."""
    tried = []
    for cand in candidates(path):
        key = str(cand)
        if key in _loaded:
            return _loaded[key]
        try:
            lib = _records.declare(ctypes.CDLL(key))
        except OSError as e:
            tried.append(f"{key}: {e}")
            continue
        _loaded[key] = lib
        return lib
    raise OSError("libQelthalvomide not found; give library=..., set "
                  f"{ENV_VAR}, or install it next to the package. Tried:\n  " + "\n  ".join(tried))
