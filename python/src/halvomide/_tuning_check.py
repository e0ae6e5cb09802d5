"""The tuning checker (halvomide-tune check) run on a document before an
instance loads it: the library itself takes a document it cannot read as
all zeros without failing, so a bad document would otherwise only show as
wrong decisions.

The checker is the installed tool, run as a subprocess with a fixed argument
vector (no shell): the package holds only the product library, and the tool
carries the key table, the loader and the limits the checker needs."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

TOOL = "halvomide-tune"
_warned = set()  # documents whose warnings were printed, by path and size and mtime


class TuningError(ValueError):
    """A tuning document the checker finds errors in; `findings` holds its lines."""

    def __init__(self, path, findings):
        super().__init__(f"{path}: the tuning checker finds errors (allow_bad_tuning=True loads it "
                         "as the library reads it):\n  " + "\n  ".join(findings))
        self.path = path
        self.findings = findings


def tool_candidates(library_path, name=TOOL):
    """Where a tool (by default the checker) is looked for: beside an
    installed library (PREFIX/lib -> PREFIX/bin), in a build tree, then on
    PATH."""
    found = []
    if library_path:
        lib_dir = Path(library_path).resolve().parent
        found += [lib_dir.parent / "bin" / name, lib_dir / "tools" / name / name]
    on_path = shutil.which(name)
    if on_path:
        found.append(Path(on_path))
    return [p for p in found if p.is_file() and os.access(p, os.X_OK)]


def _findings(tool, path):
    done = subprocess.run([str(tool), "check", "--", os.fspath(path)], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, errors="replace", check=False)
    if done.returncode not in (0, 1):
        raise RuntimeError(f"{tool} check {path} ended with status {done.returncode}: {done.stderr.strip()}")
    return done.returncode == 1, [line for line in done.stdout.splitlines() if line.strip()]


def _warn_once(path, lines):
    st = os.stat(path)
    key = (os.path.abspath(path), st.st_size, st.st_mtime_ns)
    if not lines or key in _warned:
        return
    _warned.add(key)
    for line in lines:
        print(f"halvomide: {line}", file=sys.stderr)


def check(path, library_path, allow_bad_tuning):
    """Raises TuningError when the checker finds errors in the document at
    `path`, unless allow_bad_tuning; prints its warnings (and, when allowed,
    its errors) once on stderr."""
    tools = tool_candidates(library_path)
    if not tools:
        if allow_bad_tuning:
            return
        raise TuningError(path, [f"{TOOL} not found beside the library or on PATH: the document "
                                 "cannot be checked"])
    failed, lines = _findings(tools[0], path)
    if failed and not allow_bad_tuning:
        raise TuningError(path, [line for line in lines if ": error: " in line])
    _warn_once(path, [line for line in lines if ": error: " in line or ": warning: " in line])
