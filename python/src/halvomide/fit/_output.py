"""Files the fit writes: through an exclusive temporary file in the target's
directory, renamed over the target when every write and the final flush
succeeded (a symbolic link at the target is replaced, never followed)."""
import contextlib
import os
import tempfile
from pathlib import Path


class OutputError(OSError):
    """A file that could not be written; names the path."""

    def __init__(self, path, reason):
        super().__init__(f"{path}: cannot write: {reason}")
        self.path = path


class SafeOutput:
    def __init__(self, path, binary=False):
        self.path = Path(path)
        try:
            fd, tmp = tempfile.mkstemp(prefix=f".{self.path.name}.", suffix=".tmp",
                                       dir=str(self.path.parent))
        except OSError as e:
            raise OutputError(self.path, e.strerror or e) from e
        self._tmp = tmp
        self._file = os.fdopen(fd, "wb") if binary else os.fdopen(fd, "w", encoding="utf-8", newline="\n")

    @contextlib.contextmanager
    def _or_fail(self):
        """An OSError inside drops the temporary file and names the target."""
        try:
            yield
        except OSError as e:
            self.abort()
            raise OutputError(self.path, e.strerror or e) from e

    def write(self, text):
        with self._or_fail():
            self._file.write(text)

    def commit(self):
        with self._or_fail():
            self._file.flush()
            os.fsync(self._file.fileno())
            self._file.close()
            umask = os.umask(0)
            os.umask(umask)
            os.chmod(self._tmp, 0o666 & ~umask)
            os.replace(self._tmp, self.path)

    def abort(self):
        try:
            self._file.close()
        except OSError:
            pass
        try:
            os.unlink(self._tmp)
        except FileNotFoundError:
            pass


def write_file(path, content):
    """Writes `content` (str or bytes) to `path` safely."""
    out = SafeOutput(path, binary=isinstance(content, bytes))
    out.write(content)
    out.commit()
