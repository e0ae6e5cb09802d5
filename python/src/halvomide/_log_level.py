"""The library's log level for one halvoramide_init.

On a desktop the library reads its level from the property file named by
HALVOMIDE_PROPERTIES at every init, and writes the XML layer's debug lines
whatever the level; HALVOMIDE_LOG_FILTER filters lines by tag. Both are
environment variables of the process, so they are set only around the init
call, under one lock, and restored after it."""
import contextlib
import os
import tempfile
import threading

from . import _checks

PROPERTIES_VAR = "HALVOMIDE_PROPERTIES"
FILTER_VAR = "HALVOMIDE_LOG_FILTER"
LEVEL_PROPERTY = "persist.vendor.cam.halvomide.log"
# The XML layer writes at debug priority; below the debug level its lines
# are silenced like the library's own debug lines.
DEBUG_LEVEL = 5

_environment_lock = threading.Lock()


def checked(level):
    """None, or the level as a non-negative 32-bit integer."""
    if level is None:
        return None
    level = _checks.int32(level, "log_level")
    if level < 0:
        raise ValueError(f"log_level {level} must be at least 0")
    return level


def _properties_with_level(level):
    """The user's property lines with the level's line first (the first line
    of a name counts), in a new private file; returns its path."""
    text = f"{LEVEL_PROPERTY}={level}\n"
    current = os.environ.get(PROPERTIES_VAR)
    if current:
        try:
            with open(current, "rb") as f:
                text += f.read().decode("latin-1")
        except OSError:
            pass
    fd, path = tempfile.mkstemp(prefix="halvomide-properties-")
    with os.fdopen(fd, "w", encoding="latin-1") as f:
        f.write(text)
    return path


def _restore(name, value):
    if value is None:
        os.environ.pop(name, None)
    else:
        os.environ[name] = value


@contextlib.contextmanager
def for_init(level):
    """Around one init call: the level's property and filter, or nothing."""
    if level is None:
        yield
        return
    with _environment_lock:
        saved = {name: os.environ.get(name) for name in (PROPERTIES_VAR, FILTER_VAR)}
        path = _properties_with_level(level)
        try:
            os.environ[PROPERTIES_VAR] = path
            if level < DEBUG_LEVEL:
                os.environ[FILTER_VAR] = ((saved[FILTER_VAR] or "") + " qelt_xml:S").strip()
            yield
        finally:
            for name, value in saved.items():
                _restore(name, value)
            os.unlink(path)
