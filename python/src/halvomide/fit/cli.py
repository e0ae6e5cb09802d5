"""halvomide-fit: a tuning document fitted to labelled clips.

Exit status: 0 the held-out score meets --target, 1 it does not (the best
document is written all the same), 2 a command-line error, 3 bad input or
output, 4 the native tools disagree with each other (a verified re-decision,
the tuned document's re-score or its read-back)."""
import argparse
import dataclasses
import json
import math
import os
import sys
import time
from pathlib import Path

from .. import __version__
from . import _search
from ._local import LocalExecutor, expand_inputs
from ._output import OutputError, SafeOutput
from ._splice import SpliceError, write_tuned
from ._study import BATCH, GlobalStage, StudyMismatch, fingerprint, objective

USAGE, INPUT, DISAGREE = 2, 3, 4


class Failure(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


# ---- the command line ------------------------------------------------------

def _split_labels(argv):
    """--labels takes its file only as --labels=FILE, so a word after a bare
    --labels stays an input (as in halvomide-replay)."""
    labels, rest = None, []
    for a in argv:
        if a == "--labels":
            labels = True
        elif a.startswith("--labels="):
            labels = a[len("--labels="):]
        else:
            rest.append(a)
    return labels, rest


def _names(values):
    return [n for v in values or () for n in v.split(",") if n]


def _targets(values):
    """--target MIN or OUTPUT=MIN (repeatable); default every label met."""
    found = []
    for v in values or ["all=1"]:
        output, _, text = v.rpartition("=")
        try:
            least = float(text)
        except ValueError:
            least = math.nan
        if not 0.0 <= least <= 1.0:
            raise Failure(USAGE, f"--target {v}: the agreement must be a number from 0 to 1")
        found.append((output or "all", least))
    return found


def parser():
    p = argparse.ArgumentParser(
        prog="halvomide-fit",
        description="Fits a tuning document to labelled clips: the thresholds placed between measured "
                    "values, the shaping keys searched with Optuna, as few keys changed as little as "
                    "possible, checked on held-out clips.")
    p.add_argument("inputs", nargs="+", metavar="INPUT", help="clips as halvomide-replay takes them, or @LIST")
    p.add_argument("--labels", metavar="FILE", help="(--labels or --labels=FILE) the labels: the files beside "
                   "the inputs, and FILE after them")
    p.add_argument("-t", "--tuning", required=True, metavar="DOC", help="the starting document")
    p.add_argument("-o", "--output", metavar="OUT", help="the tuned document (required unless --score-only)")
    p.add_argument("--report", metavar="FILE.html", help="the compare page of start and tuned with the fit")
    p.add_argument("--log", metavar="FILE.jsonl", help="every evaluated candidate, one JSON line each")
    p.add_argument("--holdout", type=float, default=0.25, help="share of clips held out (default 0.25)")
    p.add_argument("--seed", type=int, default=0, help="the global stage's seed (default 0)")
    p.add_argument("--trials", type=int, default=64, help="trials of the global stage (default 64)")
    p.add_argument("--keys", action="append", metavar="K1,K2", help="move exactly these keys")
    p.add_argument("--freeze", action="append", metavar="K", help="never move these keys")
    p.add_argument("--target", action="append", metavar="[OUTPUT=]MIN",
                   help="held-out agreement to meet (default: every label, all=1)")
    p.add_argument("--workers", type=int, metavar="N", help="local fit-serve processes (default: the cores)")
    p.add_argument("--scheduler", metavar="tcp://HOST:PORT", help="evaluate on a running Dask cluster")
    p.add_argument("--study", metavar="FILE.db", help="keep the global stage in SQLite; resume it")
    p.add_argument("--quiet", action="store_true", help="no progress line")
    p.add_argument("--allow-bad-tuning", action="store_true", help="fit a document the checker finds errors in")
    p.add_argument("--score-only", action="store_true", help="no fit: print the --tuning document's agreement "
                   "per output over every clip, exit 1 when a --target is not met")
    return p


def parse(argv):
    labels, rest = _split_labels(argv)
    p = parser()
    args = p.parse_args(rest)
    args.labels = labels
    if labels is None:
        p.error("--labels is required (the files beside the inputs, or --labels=FILE)")
    if not args.output and not args.score_only:
        p.error("-o/--output is required (unless --score-only)")
    if not 0.0 <= args.holdout < 1.0:
        p.error("--holdout must be at least 0 and below 1")
    if args.trials < 0:
        p.error("--trials must not be negative")
    if args.workers is not None and args.workers < 1:
        p.error("--workers must be at least 1")
    if args.scheduler and args.workers:
        p.error("--workers and --scheduler exclude each other")
    args.targets = _targets(args.target)
    args.keys = _names(args.keys)
    args.freeze = _names(args.freeze)
    return args


# ---- progress ---------------------------------------------------------------

class Progress:
    """One line on a terminal: evaluations done of planned, the best so far,
    time left. Silent when standard error is no terminal or with --quiet."""

    def __init__(self, enabled):
        self.enabled = enabled
        self.planned = 0
        self.best = None
        self._t0 = time.monotonic()
        self._shown = 0.0

    def evaluated(self, done, outcome):
        if outcome is not None and (self.best is None or _search.rank(outcome) < _search.rank(self.best)):
            self.best = outcome
        now = time.monotonic()
        if not self.enabled or now - self._shown < 0.2:
            return
        self._shown = now
        planned = max(self.planned, done)
        left = (now - self._t0) / done * (planned - done)
        best = ""
        if self.best is not None:
            m = self.best.fitted.margin_min
            best = f", best {self.best.fitted.violations:g} violations, margin {'-' if m is None else f'{m:.4f}'}"
        sys.stderr.write(f"\rhalvomide-fit: {done}/{planned} evaluations{best}, {left:.0f} s left\x1b[K")
        sys.stderr.flush()

    def finish(self):
        if self.enabled and self._shown:
            sys.stderr.write("\n")


# ---- the run ----------------------------------------------------------------

def _executor(args, tuning):
    """The executor over the corpus under `tuning`; a corpus or document the
    replay refuses is an input error (or the replay's own status)."""
    from . import FitError
    try:
        if args.scheduler:
            from ._dask import DaskExecutor
            return DaskExecutor(args.scheduler, args.inputs, tuning, args.labels,
                                allow_bad_tuning=args.allow_bad_tuning)
        return LocalExecutor(args.inputs, tuning, args.labels, workers=args.workers,
                             allow_bad_tuning=args.allow_bad_tuning)
    except FitError as e:
        raise Failure(getattr(e, "status", None) or INPUT, str(e)) from e


def labels_files(inputs, labels):
    """The label files a run reads: each input's sidecar that exists, then FILE."""
    found = []
    for item in expand_inputs(inputs):
        p = Path(item)
        side = p / "labels.csv" if p.is_dir() else Path(f"{item}.labels.csv")
        if side.is_file():
            found.append(str(side))
    if isinstance(labels, str):
        found.append(labels)
    return found


class CandidateLog:
    def __init__(self, path):
        self._out = SafeOutput(path) if path else None

    def __call__(self, record):
        if self._out:
            self._out.write(json.dumps(record, sort_keys=True) + "\n")

    def commit(self):
        if self._out:
            self._out.commit()

    def abort(self):
        if self._out:
            self._out.abort()


def _combined(outcome):
    """Per output (weight, violations) over fitted and held-out clips."""
    total = {}
    for part in (outcome.fitted, outcome.held_out):
        for o, (w, v) in part.outputs.items():
            acc = total.setdefault(o, [0.0, 0.0])
            acc[0] += w
            acc[1] += v
    return total


def _satisfies(ev, best, key):
    without = ev.evaluate([{k: v for k, v in best.sets.items() if k != key}], "attribution")[0]
    before, after = _combined(without), _combined(best)
    gained = [f"{o} ({before[o][1] - after[o][1]:g})" for o in sorted(after)
              if o in before and before[o][1] > after[o][1]]
    return ", ".join(gained)


def _unwritten(clips):
    """The labels on frames whose calls do not write the output, per clip."""
    missing = {c["name"]: c.get("labelled", 0) - c.get("satisfiable", 0) for c in clips}
    missing = {n: m for n, m in missing.items() if m > 0}
    if not missing:
        return []
    return [f"{sum(missing.values())} labels on frames where the output is not written (warm-up frames, "
            "or calls that do not write it): " + ", ".join(f"{n} ({m})" for n, m in missing.items())]


def _frozen_relief(exact, best, output, frozen):
    """The frozen keys whose move alone would lower the output's violations."""
    found = []
    for key in frozen:
        got = exact.relief(key, best, output)
        if got is not None:
            found.append(f"{key} (at {got[1]}: {got[0]:g} left)")
    return found


def _reason(output, best, deciders, free, frozen, exact):
    moving = [k for k in deciders if k in free]
    if best.fitted.outputs.get(output, (0.0, 0.0))[1] == 0:
        return "only on held-out clips (the fitted clips do not show what they need)"
    helping = _frozen_relief(exact, best, output, [k for k in deciders if k in frozen])
    if helping:
        return "needs a frozen key: " + ", ".join(helping)
    if not moving:
        if any(k in frozen for k in deciders):
            return "needs a frozen key: " + ", ".join(k for k in deciders if k in frozen)
        return "no key the search moves decides it: " + ", ".join(deciders or ["none"])
    sweeps = exact.sweeps
    swept = [k for k in moving if k in sweeps]
    if len(swept) == len(moving) and all(min(p[3].get(output, 0.0) for p in sweeps[k].points) > 0
                                         for k in swept):
        return ("a conflict: no value of " + ", ".join(swept)
                + " meets every label (labels on both sides of one measured value)")
    return "not met by the search"


def unsatisfied(ex, best, free, frozen, exact):
    """Each unmet label group with its reason."""
    found = _unwritten(ex.clips)
    for output, (_, left) in sorted(_combined(best).items()):
        if left > 0:
            deciders = [k["name"] for k in ex.keys if output in k.get("decides", ())]
            why = _reason(output, best, deciders, free, frozen, exact)
            found.append(f"{output}: {left:g} weighted violations left: {why}")
    return found


def open_keys(keys, free, outcome):
    """The free keys that decide an output the fitted clips still violate:
    the global stage's dimensions."""
    violated = {o for o, (_, v) in outcome.fitted.outputs.items() if v > 0}
    return [k for k in free if violated & set(keys[k].get("decides", ()))]


def _global_stage(args, ex, ev, free):
    """The global stage, its stored study (if any) already checked against
    the inputs."""
    version = f"{__version__}/{ex.version}"
    options = {"holdout": args.holdout, "seed": args.seed, "keys": free, "batch": BATCH}
    prints = fingerprint(version, args.tuning, labels_files(args.inputs, args.labels), args.inputs, options)
    storage = f"sqlite:///{os.path.abspath(args.study)}" if args.study else None
    stage = GlobalStage(ev, args.seed, prints, storage)
    stage.check()
    return stage


def _search_best(args, ex, ev, free):
    stage = _global_stage(args, ex, ev, free)
    exact = _search.ExactStage(ev, free)
    best = exact.run({}, later=args.trials)
    found = stage.run(best, args.trials, open_keys(ev.keys, free, best))
    if found is not None and objective(found, ev.keys) < objective(best, ev.keys) \
            and _search.held_out_not_lower(found, best):
        best = exact.run(found.sets)
    ev.evaluate([best.sets], "verify", verify=True)
    best = _search.minimal_change(ev, best)
    return best, exact


def _target_met(targets, outcome):
    part = outcome.held_out if outcome.held_out.weight else outcome.fitted
    for output, least in targets:
        if output == "all":
            agreements = [part.output_agreement(o) for o in part.outputs]
            if any(a is not None and a < least for a in agreements) or not agreements:
                return False
        elif (part.output_agreement(output) or 0.0) < least:
            return False
    return True


def _rescore(args, best):
    """The written document replayed from scratch scores as the search said."""
    again = _executor(args, args.output)
    try:
        got = _search.Evaluator(again, best_split(again, args.holdout, args.inputs)).evaluate([{}], "rescore")[0]
    finally:
        again.close()
    if (got.fitted.violations, got.held_out.violations) != (best.fitted.violations, best.held_out.violations):
        raise Failure(DISAGREE, f"{args.output}: the tuned document scores {got.fitted.violations:g} + "
                                f"{got.held_out.violations:g} violations, the search's candidate "
                                f"{best.fitted.violations:g} + {best.held_out.violations:g}")
    return got


def best_split(ex, holdout, inputs):
    """The held-out split; a clip that an @LIST names is hashed by its name
    relative to the list's directory, so the split stays wherever the
    corpus lies."""
    lists = [os.path.join(os.path.dirname(i[1:]), "") for i in inputs if i.startswith("@")]

    def stable(name):
        for d in lists:
            if d and name.startswith(d):
                return name[len(d):]
        return name
    return _search.split_clips([c["name"] for c in ex.clips], holdout, stable)


def _summary_lines(summary):
    out = []
    for c in summary["changes"]:
        out.append(f"changed {c['key']}: {c['old']} -> {c['new']}" + (f" (satisfies {c['satisfies']})"
                                                                      if c["satisfies"] else ""))
    if not summary["changes"]:
        out.append("changed: no key")
    for name, part in (("fitted", "fitted"), ("held-out", "held_out")):
        b, a = getattr(summary["before"], part), getattr(summary["after"], part)
        fmt = lambda x: "-" if x is None else f"{x:.4f}"
        out.append(f"{name} clips: agreement {fmt(b.agreement)} -> {fmt(a.agreement)}, "
                   f"violations {b.violations:g} -> {a.violations:g}")
    out += [f"unsatisfied: {u}" for u in summary["unsatisfied"]]
    return out


def search(args, ex, log, progress=None):
    """The fit over an open executor: the start's scores, the best outcome,
    the exact stage (its sweeps), the changes with the labels each satisfies,
    the unsatisfied labels, and the number of evaluations."""
    split = best_split(ex, args.holdout, args.inputs)
    if not split.fitted:
        raise Failure(USAGE, f"--holdout {args.holdout} leaves no clip to fit on")
    try:
        free = _search.moving_keys(ex.keys, ex.labelled_outputs, args.keys, args.freeze)
    except _search.FitUsageError as e:
        raise Failure(USAGE, str(e)) from e
    log({"record": "split", "fitted": list(split.fitted), "held_out": list(split.held_out), "keys": free})
    ev = _search.Evaluator(ex, split, log, progress or Progress(False))
    start = ev.evaluate([{}], "start")[0]
    ev.held_out_weight = start.held_out.weight
    best, exact = _search_best(args, ex, ev, free)
    changes = [{"key": k, "old": ev.keys[k]["value"], "new": v, "satisfies": _satisfies(ev, best, k)}
               for k, v in sorted(best.sets.items())]
    return {"start": start, "best": best, "split": split, "changes": changes,
            "unsatisfied": unsatisfied(ex, best, free, set(args.freeze), exact),
            "sweeps": {c["key"]: dataclasses.replace(exact.sweeps[c["key"]], old=c["old"], new=c["new"])
                       for c in changes if c["key"] in exact.sweeps},
            "evaluations": ev.evaluations}


def writable_places(args):
    """Fails before the search when an output's directory cannot take it."""
    for path in (args.output, args.report):
        if path:
            where = Path(path).parent
            if not where.is_dir() or not os.access(where, os.W_OK | os.X_OK):
                raise OutputError(path, f"{where} is not a writable directory")


def score_only(args):
    """The starting document's scores over the whole corpus, gated by the targets."""
    from .score import gate_status
    return gate_status(_executor(args, args.tuning), args.targets)


def run(args):
    if args.score_only:
        return score_only(args)
    writable_places(args)
    progress = Progress(not args.quiet and sys.stderr.isatty())
    log = CandidateLog(args.log)
    try:
        ex = _executor(args, args.tuning)
        try:
            found = search(args, ex, log, progress)
        finally:
            ex.close()
        progress.finish()
        write_tuned(_tool("halvomide-tune"), args.tuning, args.output, found["best"].sets)
        after = _rescore(args, found["best"])
        summary = dict(found, before=found["start"], after=after, fitted_count=len(found["split"].fitted),
                       held_out_count=len(found["split"].held_out))
        if args.report:
            from ._report import preface, write_page
            write_page(_tool("halvomide-replay"), args.inputs, args.labels, args.tuning, args.output,
                       args.report, preface(summary))
        log.commit()
    except BaseException:
        progress.finish()
        log.abort()
        raise
    for line in _summary_lines(summary):
        print(line)
    return 0 if _target_met(args.targets, after) else 1


def _tool(name):
    from ._native import find_tool
    return find_tool(name)


def main(argv=None):
    try:
        args = parse(sys.argv[1:] if argv is None else argv)
    except Failure as e:
        print(f"halvomide-fit: {e}", file=sys.stderr)
        return e.status
    from . import FitError
    try:
        return run(args)
    except Failure as e:
        print(f"halvomide-fit: {e}", file=sys.stderr)
        return e.status
    except SpliceError as e:
        print(f"halvomide-fit: {e}", file=sys.stderr)
        return DISAGREE
    except (OutputError, StudyMismatch, OSError) as e:
        print(f"halvomide-fit: {e}", file=sys.stderr)
        return INPUT
    except FitError as e:
        print(f"halvomide-fit: {e}", file=sys.stderr)
        return getattr(e, "status", None) or DISAGREE


if __name__ == "__main__":
    sys.exit(main())
