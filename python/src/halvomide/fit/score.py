"""halvomide-score: one tuning document scored against a corpus's labels,
on this machine's processes or on a Dask cluster, with gates.

    halvomide-score INPUT... | @LIST --tuning DOC [--labels[=FILE]] [--scheduler tcp://HOST:8786]
                    [--workers N] [--gate [OUTPUT=]MIN]... [--allow-bad-tuning]

The scores are the fit's own (the same executors, the document unchanged):
per labelled output the labelled frames, the agreeing ones and the weighted
agreement, summed over the clips in the order of their names."""
import argparse
import sys

from . import FitError
from .cli import INPUT, Failure, _split_labels, _targets

ALL = "all"


def pooled_outputs(result, outputs):
    """Per output, its counts summed over the result's clips in name order:
    {OUTPUT: {"labelled", "agreeing", "weight", "violations", "agreement"}};
    agreement is None when no satisfiable frame is labelled."""
    pooled = {o: {"labelled": 0, "agreeing": 0, "weight": 0.0, "violations": 0.0} for o in outputs}
    for name in sorted(result["clips"]):
        for output, counts in result["clips"][name]["outputs"].items():
            into = pooled.setdefault(output, {"labelled": 0, "agreeing": 0, "weight": 0.0, "violations": 0.0})
            for field in into:
                into[field] += counts[field]
    for counts in pooled.values():
        w = counts["weight"]
        counts["agreement"] = (w - counts["violations"]) / w if w > 0 else None
    return dict(sorted(pooled.items()))


def failed_gates(scores, gates):
    """The messages of the gates that do not hold (an output without an
    agreement, or not labelled at all, fails its gate)."""
    failed = []
    for output, low in gates:
        for name in (sorted(scores) if output == ALL else [output]):
            agreement = scores.get(name, {}).get("agreement")
            if agreement is None:
                failed.append(f"gate {name}: no labelled frame to score")
            elif agreement < low:
                failed.append(f"gate {name}: agreement {agreement:.4f} is below {low:.4f}")
        if output == ALL and not scores:
            failed.append("gate all: no output is labelled")
    return failed


def score_corpus(executor, gates=(), out=sys.stdout):
    """Scores the executor's starting document (one evaluation of no change)
    and prints the table on `out`; returns (scores, failed gate messages)."""
    [result] = executor.evaluate([{}])
    scores = pooled_outputs(result, executor.labelled_outputs)
    print(f"scores against the labels: {len(result['clips'])} clips, {len(scores)} outputs labelled", file=out)
    print(f"{'output':<20} {'labelled':>8} {'agreeing':>8} {'violations':>10} {'agreement':>9}", file=out)
    for output, c in scores.items():
        agreement = "-" if c["agreement"] is None else f"{c['agreement']:.4f}"
        print(f"{output:<20} {c['labelled']:>8} {c['agreeing']:>8} {c['violations']:>10g} {agreement:>9}", file=out)
    return scores, failed_gates(scores, gates)


def gate_status(executor, gates):
    """Scores the corpus on `executor`, closed after, and prints each gate
    that does not hold on stderr; the exit status: 1 when one fails, else 0."""
    try:
        _, failed = score_corpus(executor, gates)
    finally:
        executor.close()
    for line in failed:
        print(line, file=sys.stderr)
    return 1 if failed else 0


def open_executor(inputs, tuning, labels, scheduler=None, workers=None, allow_bad_tuning=False):
    """A DaskExecutor on `scheduler` (`workers` slices, default one per
    worker), else a LocalExecutor with `workers` processes (default: the cores)."""
    if scheduler:
        from ._dask import DaskExecutor
        return DaskExecutor(scheduler, inputs, tuning, labels, shards=workers, allow_bad_tuning=allow_bad_tuning)
    from ._local import LocalExecutor
    return LocalExecutor(inputs, tuning, labels, workers=workers, allow_bad_tuning=allow_bad_tuning)


def _arguments(argv):
    labels, rest = _split_labels(argv)
    p = argparse.ArgumentParser(prog="halvomide-score", description="Score a tuning document against the labels "
                                "of a corpus, on this machine or on a Dask cluster.")
    p.add_argument("inputs", nargs="+", metavar="INPUT", help="clips as halvomide-replay takes them, or @LIST")
    p.add_argument("--tuning", "-t", required=True, metavar="DOC", help="the tuning document to score")
    p.add_argument("--labels", metavar="FILE", help="(--labels or --labels=FILE) the labels: the files beside "
                   "the inputs (the default), then FILE")
    p.add_argument("--scheduler", metavar="tcp://HOST:PORT", help="score on this running Dask cluster")
    p.add_argument("--workers", type=int, metavar="N", help="local processes (default: the cores), or the "
                   "cluster's slices (default: one per worker)")
    p.add_argument("--gate", action="append", metavar="[OUTPUT=]MIN",
                   help="exit 1 when OUTPUT's agreement is below MIN (all=MIN or MIN: every labelled output)")
    p.add_argument("--allow-bad-tuning", action="store_true", help="score a document the checker finds errors in")
    args = p.parse_args(rest)
    args.labels = True if labels is None else labels
    if args.workers is not None and args.workers < 1:
        p.error("--workers must be at least 1")
    args.gates = _targets(args.gate) if args.gate else []
    return args


def main(argv=None):
    try:
        args = _arguments(sys.argv[1:] if argv is None else argv)
        executor = open_executor(args.inputs, args.tuning, args.labels, args.scheduler, args.workers,
                                 args.allow_bad_tuning)
        return gate_status(executor, args.gates)
    except Failure as e:
        print(f"halvomide-score: {e}", file=sys.stderr)
        return e.status
    except (FitError, OSError) as e:
        print(f"halvomide-score: {e}", file=sys.stderr)
        return getattr(e, "status", None) or INPUT


if __name__ == "__main__":
    sys.exit(main())
