"""Evaluations on this machine: one fit-serve process per contiguous slice
of the corpus; a batch goes to every slice at once (one waiting thread per
process), so the slices replay in parallel."""
import os
import threading
from pathlib import Path

from .._closing import Closing


def expand_inputs(inputs):
    """The corpus's inputs with each @LIST file replaced by its lines (blank
    lines and # comments skipped, relative paths taken from the list's
    directory)."""
    found = []
    for item in inputs:
        if not item.startswith("@"):
            found.append(item)
            continue
        listing = Path(item[1:])
        for line in listing.read_text(encoding="utf-8").splitlines():
            line = line.strip()
            if line and not line.startswith("#"):
                found.append(str(listing.parent / line))
    return found


def each_shard(shards, call):
    """`call(shard)` for every shard at once, one thread each; the results in
    shard order. The first exception, in shard order, is raised after all
    calls ended."""
    results = [None] * len(shards)
    errors = [None] * len(shards)

    def work(i):
        try:
            results[i] = call(shards[i])
        except BaseException as e:   # re-raised in the calling thread below
            errors[i] = e
    threads = [threading.Thread(target=work, args=(i,), daemon=True) for i in range(len(shards))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for e in errors:
        if e is not None:
            raise e
    return results


def merge(per_shard):
    """One candidate's results of every slice as one: clips by name; stopped
    when any slice stopped."""
    clips = {}
    for r in per_shard:
        for c in r["clips"]:
            clips[c["name"]] = c
    paths = sorted({r.get("path") for r in per_shard if r.get("path")})
    return {"stopped": any(r.get("stopped") for r in per_shard), "path": "+".join(paths) or None,
            "clips": clips}


class LocalExecutor(Closing):
    """Evaluates candidates over `workers` fit-serve processes (default: the
    cores this process may use, at most one per input), the cores shared
    among them for their replays."""

    def __init__(self, inputs, tuning, labels, workers=None, allow_bad_tuning=False, shard_class=None):
        if shard_class is None:
            from ._native import Shard as shard_class
        cores = len(os.sched_getaffinity(0))
        n = max(1, min(workers or cores, len(expand_inputs(inputs))))
        self._shards = []
        try:
            for k in range(1, n + 1):
                self._shards.append(shard_class(
                    list(inputs), str(tuning), labels=labels, shard=(k, n) if n > 1 else None,
                    allow_bad_tuning=allow_bad_tuning, jobs=max(1, cores // n)))
        except BaseException:
            self.close()
            raise
        first = self._shards[0]
        self.clips = [c for s in self._shards for c in s.clips]
        self.keys = first.keys
        self.labelled_outputs = sorted({o for s in self._shards for o in s.labelled_outputs})
        self.version = first.version
        self.workers = n

    def evaluate(self, candidates, stop_above=None, verify=False):
        if not candidates:
            return []
        replies = each_shard(self._shards,
                             lambda s: s.evaluate(candidates, stop_above=stop_above, verify=verify))
        return [merge([reply[i] for reply in replies]) for i in range(len(candidates))]

    def cuts(self, key, sets):
        values = set()
        for found in each_shard(self._shards, lambda s: s.cuts(key, sets)):
            values.update(found)
        return sorted(values)

    def close(self):
        for s in self._shards:
            s.close()
        self._shards = []
