"""Evaluations on a running Dask cluster, with the methods of LocalExecutor.

The corpus is cut once into N contiguous slices (`--shard k/N`). Each slice's
description (the inputs, k/N, the tuning document's and the label file's
bytes) is scattered to one worker, and every evaluation of that slice is
pinned to the worker holding it: the worker keeps the slice's fit-serve
process open between batches. The holders are looked up before every batch;
a slice whose holder is gone is scattered again to a live worker and its
task sent again, so a lost worker costs a restart of its slices, not the run.

The frames are read by the workers from the input paths as given, relative
ones from this process's working directory: every worker needs the corpus
at the same path (a shared file system). The inputs keep their names, so
clip names, and all that depends on them, are a local run's. Results are
merged per clip, so sums taken over sorted clip names are the same whatever
the cluster."""
import atexit
import os
import tempfile
import threading
import time
import uuid
import warnings
from pathlib import Path

from distributed import CancelledError, Client, TimeoutError, WorkerPlugin, wait

from .. import __version__ as PACKAGE_VERSION
from .._closing import Closing, take
from . import FitError
from ._local import expand_inputs, merge

POLL_SECONDS = 0.5      # how often a batch in flight checks that its holders live
WORKER_WAIT_SECONDS = 60  # how long a batch waits for a live worker when none is left


# ---- on the workers -------------------------------------------------------------------------------

class _HeldShard:
    """A slice's fit-serve process on a worker, with the temporary directory
    that holds its tuning document and label file, and a lock so that tasks
    of one slice on a many-threaded worker take turns."""

    def __init__(self, desc):
        from ._native import Shard
        self.work = tempfile.TemporaryDirectory(prefix="halvomide-shard-")
        self.lock = threading.Lock()
        try:
            tuning = Path(self.work.name) / desc["tuning_name"]
            tuning.write_bytes(desc["tuning"])
            self.shard = Shard(desc["inputs"], str(tuning), labels=self._labels(desc["labels"]),
                               shard=desc["shard"], allow_bad_tuning=desc["allow_bad_tuning"], cwd=desc["cwd"])
        except BaseException:
            self.work.cleanup()
            raise

    def _labels(self, labels):
        if not isinstance(labels, tuple):
            return labels
        name, data = labels
        path = Path(self.work.name) / name
        path.write_bytes(data)
        return str(path)

    def close(self):
        with self.lock:
            try:
                self.shard.close()
            finally:
                self.work.cleanup()


_held = {}                    # slice id -> _HeldShard, in this worker process
_held_lock = threading.Lock()


def _worker_shard(desc):
    with _held_lock:
        held = _held.get(desc["id"])
        if held is None:
            held = _held[desc["id"]] = _HeldShard(desc)
        return held


def close_worker_shards(ids=None):
    """Ends the fit-serve processes of the slices `ids` (default: every one)
    this process holds."""
    with _held_lock:
        ids = list(_held) if ids is None else [i for i in ids if i in _held]
        held = [_held.pop(i) for i in ids]
    for h in held:
        h.close()


atexit.register(close_worker_shards)


class ShardCloser(WorkerPlugin):
    """Ends a worker's fit-serve processes when the worker closes."""
    name = "halvomide-fit-shards"

    def teardown(self, worker):
        close_worker_shards()


def _on_shard(desc, method, *args):
    held = _worker_shard(desc)
    with held.lock:
        return getattr(held.shard, method)(*args)


def _describe(desc):
    s = _worker_shard(desc).shard
    return {"version": s.version, "clips": s.clips, "keys": s.keys, "labelled_outputs": s.labelled_outputs}


# ---- on the client --------------------------------------------------------------------------------

def _labels_desc(labels):
    """True, None, or a label file as (name, bytes); the name is a fixed one
    with the file's suffix, so a worker never writes under a name it is sent."""
    if labels is None or labels is True:
        return labels
    path = Path(labels)
    try:
        return "labels" + path.suffix, path.read_bytes()
    except OSError as e:
        raise FitError(f"{labels}: cannot read the labels: {e.strerror}") from e


def slice_descriptions(inputs, tuning, labels, count, allow_bad_tuning=False):
    """What a worker needs to open slice k of `count` (1-based), one per
    slice; each names its slice uniquely, so that two runs never share a
    worker's process."""
    try:
        document = Path(tuning).read_bytes()
    except OSError as e:
        raise FitError(f"{tuning}: cannot read the tuning document: {e.strerror}") from e
    base = {"inputs": [os.fspath(i) for i in inputs], "cwd": os.getcwd(), "tuning_name": "tuning" + Path(tuning).suffix,
            "tuning": document, "labels": _labels_desc(labels), "allow_bad_tuning": bool(allow_bad_tuning)}
    run = uuid.uuid4().hex
    return [dict(base, shard=(k, count) if count > 1 else None, id=f"{run}-{k}/{count}")
            for k in range(1, count + 1)]


def check_versions(client):
    """Refuses a cluster whose workers run another halvomide package (naming
    the worker) or other package versions than this client (Dask's own
    check, which only warns, made an error). Returns the workers' addresses."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        versions = client.get_versions(check=True, packages=["halvomide"])
    workers = versions["workers"]
    for address, info in sorted(workers.items()):
        theirs = (info or {}).get("packages", {}).get("halvomide")
        if theirs != PACKAGE_VERSION:
            raise FitError(f"worker {address} has halvomide {theirs or 'missing'}, "
                           f"this machine {PACKAGE_VERSION}: install the same package on every worker")
    mismatched = [str(w.message) for w in caught if "Mismatched versions" in str(w.message)]
    if mismatched:
        raise FitError("the cluster's package versions differ from this machine's:\n" + mismatched[0])
    return sorted(workers)


def _check_tools(described):
    versions = {d["version"] for d in described}
    if len(versions) > 1:
        raise FitError("the workers run different halvomide-replay versions (" + ", ".join(sorted(versions)) +
                       "): install the same tools on every worker")


class DaskExecutor(Closing):
    """LocalExecutor's methods over a running Dask cluster at `scheduler`
    ("tcp://HOST:8786"): `shards` slices (default: one per worker), at most
    one per input."""

    def __init__(self, scheduler, inputs, tuning, labels, shards=None, allow_bad_tuning=False, timeout=30):
        try:
            self._client = Client(scheduler, timeout=timeout, set_as_default=False)
        except OSError as e:
            raise FitError(f"cannot reach the Dask scheduler at {scheduler}: {e}") from e
        try:
            self._wait_for_a_worker(scheduler, timeout)
            workers = check_versions(self._client)
            count = max(1, min(shards or len(workers), len(expand_inputs(inputs))))
            self._descs = slice_descriptions(inputs, tuning, labels, count, allow_bad_tuning)
            self._client.register_worker_plugin(ShardCloser())
            self._held = [None] * len(self._descs)   # each slice's scattered description
            self._where = [None] * len(self._descs)  # and the worker it was sent to
            self._resends = 0
            self._open(self._run(_describe))
        except BaseException:
            self.close()
            raise

    def _wait_for_a_worker(self, scheduler, timeout):
        try:
            self._client.wait_for_workers(1, timeout=timeout)
        except TimeoutError as e:
            raise FitError(f"no worker joined the Dask scheduler at {scheduler} within {timeout} s") from e

    def _open(self, described):
        _check_tools(described)
        self.version = described[0]["version"]
        self.clips = [c for d in described for c in d["clips"]]
        self.keys = described[0]["keys"]
        self.labelled_outputs = sorted({o for d in described for o in d["labelled_outputs"]})

    def evaluate(self, candidates, stop_above=None, verify=False):
        candidates = list(candidates)
        if not candidates:
            return []
        per_slice = self._run(_on_shard, "evaluate", candidates, stop_above, verify)
        return [merge(list(parts)) for parts in zip(*per_slice)]

    def cuts(self, key, sets):
        return sorted({v for values in self._run(_on_shard, "cuts", key, dict(sets)) for v in values})

    def close(self):
        """Ends the slices' fit-serve processes on the workers and leaves the cluster."""
        client = take(self, "_client")
        if client is None:
            return
        try:
            if getattr(self, "_descs", None):
                client.run(close_worker_shards, [desc["id"] for desc in self._descs], on_error="ignore")
        finally:
            client.close()

    # -- a batch: one task per slice, each on its slice's holder --

    def _run(self, fn, *args):
        holders = self._holders()
        pending = {i: self._submit(i, holders[i], fn, args) for i in range(len(self._descs))}
        results = [None] * len(self._descs)
        while pending:
            self._wait_all([f for f, _ in pending.values()])
            self._collect(pending, results)
            if pending:
                self._recover(pending, fn, args)
        return results

    def _collect(self, pending, results):
        """Moves the finished tasks' results out of `pending`. A result lost
        with its worker before it was fetched leaves its task pending, with
        no holder, to be sent again."""
        done = [i for i, (f, _) in pending.items() if f.status == "finished"]
        try:
            values = self._client.gather([pending[i][0] for i in done])
        except CancelledError:
            values = [self._gather_one(pending, i) for i in done]
        for i, value in zip(done, values):
            if pending[i][1] is not None:
                results[i] = value
                del pending[i]

    def _gather_one(self, pending, i):
        future, _ = pending[i]
        try:
            return self._client.gather(future)
        except CancelledError:
            pending[i] = future, None
            return None

    def _recover(self, pending, fn, args):
        """Raises a task's error; sends again the tasks whose slice or holder was lost."""
        live = self._live_workers()
        for i, (future, holder) in list(pending.items()):
            if future.status == "error":
                raise FitError(f"slice {i + 1}/{len(self._descs)} on worker {holder}: {future.exception()}")
            if future.status in ("cancelled", "lost") or holder not in live:
                future.cancel()
                pending[i] = self._submit(i, self._resend(i), fn, args)

    def _submit(self, i, holder, fn, args):
        future = self._client.submit(fn, self._held[i], *args, workers=[holder], allow_other_workers=False,
                                     pure=False)
        return future, holder

    def _live_workers(self):
        return set(self._client.scheduler_info()["workers"])

    def _holders(self):
        """Each slice's holder, looked up on the scheduler; a slice no live
        worker holds is scattered again."""
        live = self._live_workers()
        who = self._who_has()
        for i, future in enumerate(self._held):
            where = sorted(set(who.get(future.key, ())) & live) if future is not None else []
            if where:
                self._where[i] = where[0]
            else:
                self._scatter(i, live)
        return list(self._where)

    def _who_has(self):
        """Where the scheduler holds each slice still held (a lost slice's
        future is cancelled, and asking for it would raise)."""
        while True:
            held = [f for f in self._held if f is not None and f.status == "finished"]
            try:
                return self._client.who_has(held) if held else {}
            except CancelledError:  # lost while asking: ask again without it
                time.sleep(POLL_SECONDS / 10)

    def _resend(self, i):
        self._resends += 1
        if self._resends > 4 * len(self._descs) + 8:
            raise FitError(f"the cluster lost workers {self._resends} times in this run: giving up")
        self._client.cancel([self._held[i]])
        return self._scatter(i, self._live_workers())

    def _scatter(self, i, live):
        """Sends slice i to the live worker holding the fewest slices (one
        that leaves meanwhile is passed over)."""
        deadline = time.monotonic() + WORKER_WAIT_SECONDS
        while True:
            while not live:
                if time.monotonic() > deadline:
                    raise FitError(f"no Dask worker left after {WORKER_WAIT_SECONDS} s")
                time.sleep(POLL_SECONDS)
                live = self._live_workers()
            others = [w for j, w in enumerate(self._where) if j != i]
            worker = min(sorted(live), key=others.count)
            try:
                [self._held[i]] = self._client.scatter([self._descs[i]], workers=[worker], broadcast=False,
                                                       hash=False)
            except (OSError, CancelledError):
                live = self._live_workers() - {worker}
                continue
            self._where[i] = worker
            return worker

    def _wait_all(self, futures):
        """Until every future is done or the poll interval has passed."""
        try:
            with self._client.as_current():
                wait(futures, timeout=POLL_SECONDS)
        except (TimeoutError, CancelledError):
            pass
