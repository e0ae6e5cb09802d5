"""One fit-serve process over a slice of a corpus, and where the tools are.

The process replays its clips once, prints a ready line, then answers one
JSON line per request line; Shard writes a request and reads its reply."""
import json
import os
import subprocess
import tempfile
from pathlib import Path

from . import FitError
from .. import _library
from .._closing import Closing, take
from .._tuning_check import tool_candidates

PREFIX_VAR = "HALVOMIDE_PREFIX"


def find_tool(name):
    """The path of a desktop tool ("halvomide-replay", "halvomide-tune"):
    $HALVOMIDE_PREFIX/bin, beside the library the package finds (an installed
    prefix or a build tree), then PATH. Raises FitError when it is nowhere."""
    places = []
    prefix = os.environ.get(PREFIX_VAR)
    if prefix:
        places.append(Path(prefix) / "bin" / name)
    for lib in _library.candidates():
        if lib.is_file():
            places += tool_candidates(lib, name)
    places += tool_candidates(None, name)
    for p in places:
        if p.is_file() and os.access(p, os.X_OK):
            return p
    raise FitError(f"{name} not found in ${PREFIX_VAR}/bin, beside the library, or on PATH")


def _command(replay, inputs, tuning, labels, shard, allow_bad_tuning, jobs):
    cmd = [str(replay), "fit-serve", "--tuning=" + os.fspath(tuning)]  # "=": a path may start with "-"
    if jobs is not None:
        cmd += ["--jobs", str(int(jobs))]
    if labels is True:
        cmd.append("--labels")
    elif labels:
        cmd.append("--labels=" + os.fspath(labels))
    if shard is not None:
        k, n = shard
        cmd += ["--shard", f"{k}/{n}"]
    if allow_bad_tuning:
        cmd.append("--allow-bad-tuning")
    # The inputs last, after "--": a name that starts with "-" stays an input.
    return cmd + ["--"] + [os.fspath(i) for i in inputs]


class Shard(Closing):
    """A fit-serve process over `inputs` (or the k-th of n slices of them)
    scored against their labels (True: the label files beside the inputs;
    a path: also that file) under the starting document `tuning`; `jobs`
    threads replay its clips (default: the cores); relative paths are taken
    from `cwd` (default: this process's working directory)."""

    def __init__(self, inputs, tuning, labels=True, shard=None, allow_bad_tuning=False, replay=None, jobs=None,
                 cwd=None):
        self._stderr = tempfile.TemporaryFile()
        self._next_id = 0
        self._pending = None  # the id of the request sent and not yet answered
        cmd = _command(replay or find_tool("halvomide-replay"), inputs, tuning, labels, shard, allow_bad_tuning, jobs)
        try:
            self._proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._stderr,
                                          text=True, encoding="utf-8", errors="replace", cwd=cwd)
        except OSError as e:
            self._stderr.close()
            raise FitError(f"{cmd[0]}: cannot start: {e}") from e
        ready = self._read("ready")
        self.version = ready["version"]
        self.clips = ready["clips"]
        self.keys = ready["keys"]
        self.labelled_outputs = ready["labelled_outputs"]

    def evaluate(self, candidates, stop_above=None, verify=False):
        """The results of the candidates (dicts of key -> value text relative
        to the starting document), in order."""
        self.begin_evaluate(candidates, stop_above, verify)
        return self.end_evaluate()

    def begin_evaluate(self, candidates, stop_above=None, verify=False):
        """Sends the request of evaluate() without waiting for its reply, so
        that several shards work at once; end_evaluate() reads it. One
        request at a time per shard."""
        self._send({"op": "eval", "candidates": list(candidates), "stop_above": stop_above, "verify": bool(verify)})

    def end_evaluate(self):
        """The results of the request begin_evaluate() sent."""
        return self._receive("eval")["results"]

    def cuts(self, key, sets=None):
        """The sorted values, on `key`'s scale, where its decisions can flip
        over this shard's frames under `sets`."""
        return self._request({"op": "cuts", "key": key, "sets": dict(sets or {})})["values"]

    def close(self):
        """Ends the process (end of its input) and waits for it."""
        proc = take(self, "_proc")
        if proc is None:
            return
        try:
            if proc.stdin:
                proc.stdin.close()
        except OSError:
            pass
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        proc.stdout.close()
        self._stderr.close()

    def _request(self, request):
        self._send(request)
        return self._receive(request["op"])

    def _send(self, request):
        if self._proc is None:
            raise FitError("the fit-serve process is closed")
        if self._pending is not None:
            raise FitError(f"request {self._pending} is not answered yet")
        self._next_id += 1
        try:
            self._proc.stdin.write(json.dumps({"id": self._next_id, **request}) + "\n")
            self._proc.stdin.flush()
        except OSError:
            raise self._died()
        self._pending = self._next_id

    def _receive(self, op):
        if self._pending is None:
            raise FitError("no request is waiting for its reply")
        expected, self._pending = self._pending, None
        reply = self._read(op)
        if reply.get("id") != expected:
            raise FitError(f"fit-serve answered request {reply.get('id')}, expected {expected}")
        return reply

    def _read(self, op):
        line = self._proc.stdout.readline()
        if not line:
            raise self._died()
        try:
            reply = json.loads(line)
        except ValueError as e:
            raise FitError(f"fit-serve wrote a line that is not JSON: {line[:200]!r}") from e
        if reply.get("op") == "error":
            raise FitError(f"fit-serve: {reply.get('message')}")
        if reply.get("op") != op:
            raise FitError(f"fit-serve answered {reply.get('op')!r} to {op!r}")
        return reply

    def _died(self):
        proc = self._proc
        status = proc.wait() if proc else None
        self._stderr.seek(0)
        err = self._stderr.read().decode("utf-8", "replace").strip()
        self.close()
        return FitError(f"fit-serve ended (status {status}): {err[-2000:]}")
