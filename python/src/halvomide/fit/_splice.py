"""The tuned document: the starting document with only the changed values
spliced in (halvomide-tune set keeps comments, order and layout), then read
back: the checker finds no error and the dumps differ in exactly the changed
keys."""
import subprocess
from pathlib import Path

from ._output import OutputError, write_file


class SpliceError(RuntimeError):
    """The tuned document does not read back as the changes it was made from."""


def _run(args):
    return subprocess.run([str(a) for a in args], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, errors="replace", check=False)


def _dump(tune, path):
    done = _run([tune, "dump", "--", path])
    if done.returncode != 0:
        raise SpliceError(f"{tune} dump {path} ended with status {done.returncode}: {done.stderr.strip()}")
    values = {}
    for line in done.stdout.splitlines():
        key, sep, value = line.partition(" = ")
        if sep:
            values[key.strip()] = value.strip()
    return values


def write_tuned(tune, start, out, changes):
    """Writes `out` from `start` with `changes` ({key: text}); raises
    OutputError when it cannot be written, SpliceError when it does not read
    back as intended."""
    if changes:
        done = _run([tune, "set", start, "-o", out] + [f"{k}={v}" for k, v in sorted(changes.items())])
        if done.returncode != 0:
            raise OutputError(out, f"halvomide-tune set ended with status {done.returncode}: "
                                   f"{done.stderr.strip()}")
    else:
        write_file(out, Path(start).read_bytes())
    verify(tune, start, out, changes)


def verify(tune, start, out, changes):
    done = _run([tune, "check", "--", out])
    errors = [line for line in done.stdout.splitlines() if ": error: " in line]
    if done.returncode not in (0, 1) or errors:
        raise SpliceError(f"{out}: the checker finds errors in the tuned document:\n  " + "\n  ".join(
            errors or [done.stderr.strip()]))
    before, after = _dump(tune, start), _dump(tune, out)
    differ = sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))
    if differ != sorted(changes):
        raise SpliceError(f"{out}: the dump differs from the starting document's in {differ or 'no key'}, "
                          f"not in the changed keys {sorted(changes) or 'none'}")
