"""The global stage: Optuna's TPE over the keys that shape measures and, as
restarts, the bounds keys; kept in an optional SQLite study so that an
interrupted run resumes where it stopped.

The outcome depends only on the inputs and the seed: trials are asked in
fixed batches and told in ask order, each trial sampled by a sampler seeded
from (seed, trial number), so a resumed study samples what an uninterrupted
one would; a candidate stopped early is told as pruned, without its partial
numbers."""
import hashlib
import json
import warnings

from ._search import changed, normalised_change, value_text

STUDY_NAME = "halvomide-fit"
BATCH = 8                    # trials asked per batch, whatever the worker count
HINGE_WEIGHT = 0.25          # the margin hinge's share of the objective (below one violation)
CHANGE_WEIGHT = 0.25         # the change penalty's share


def whole_batches(trials):
    """Trials rounded up to whole batches: a batch's trials are sampled from
    the same finished trials however the run is split."""
    return -(-trials // BATCH) * BATCH


class StudyMismatch(ValueError):
    """A study file made from other inputs."""


def _optuna():
    import optuna
    optuna.logging.set_verbosity(optuna.logging.WARNING)
    warnings.filterwarnings("ignore", category=optuna.exceptions.ExperimentalWarning)
    return optuna


def file_sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            h.update(block)
    return h.hexdigest()


def objective(outcome, keys):
    """Weighted violations, plus a hinge on the margins and a change penalty
    that together stay below 0.5 (one violation of weight 1 outweighs them)."""
    f = outcome.fitted
    hinge = f.hinge / (f.hinge + 0.05 * f.weight) if f.hinge > 0 else 0.0
    change = normalised_change(keys, outcome.sets)
    return f.violations + HINGE_WEIGHT * hinge + CHANGE_WEIGHT * change / (1.0 + change)


def _distribution(optuna, key, around):
    lo, hi = key.get("lo"), key.get("hi")
    v = float(key["value"])
    width = max(1.0, abs(v))
    lo = v - width if lo is None else lo
    hi = v + width if hi is None else hi
    if key["type"] == "uint8":
        lo, hi = max(lo, 0), min(hi, 255)
    lo, hi = min(lo, *around), max(hi, *around)
    if key["type"] == "float":
        return optuna.distributions.FloatDistribution(float(lo), float(hi))
    return optuna.distributions.IntDistribution(int(lo), int(hi))


class GlobalStage:
    def __init__(self, evaluator, seed, fingerprint, storage=None):
        self.ev = evaluator
        self.keys = evaluator.keys
        self.free = []
        self.seed = seed
        self.fingerprint = fingerprint
        self.storage = storage
        self.optuna = _optuna()

    def check(self):
        """Opens a stored study now, so one of other inputs is refused
        before any search (StudyMismatch)."""
        if self.storage:
            self._study()

    def _study(self):
        o = self.optuna
        study = o.create_study(storage=self.storage, study_name=STUDY_NAME, load_if_exists=True,
                               direction="minimize", sampler=self._sampler(0))
        found = study.user_attrs
        if not found and not study.trials:
            for k, v in sorted(self.fingerprint.items()):
                study.set_user_attr(k, v)
            return study
        differ = sorted(k for k in set(found) | set(self.fingerprint) if found.get(k) != self.fingerprint.get(k))
        if differ:
            raise StudyMismatch("the study was made from other inputs (" + ", ".join(
                f"{k}: {found.get(k)!r} there, {self.fingerprint.get(k)!r} here" for k in differ) + ")")
        return study

    def _sampler(self, number):
        return self.optuna.samplers.TPESampler(seed=self.seed * 1_000_003 + number, multivariate=True)

    def _distributions(self, start):
        return {k: _distribution(self.optuna, self.keys[k], [float(start.get(k, self.keys[k]["value"]))])
                for k in self.free}

    def _sets_of(self, params):
        return {k: value_text(self.keys[k], params[k]) for k in self.free}

    def run(self, start, trials, free):
        """Runs the study over the keys `free` to `trials` finished trials,
        the first one the exact stage's result `start`; returns the best
        outcome among the trials (fewest objective, then first asked) or
        None."""
        self.free = list(free)
        if not self.free or trials <= 0:
            return None
        trials = self._target = whole_batches(trials)
        study = self._study()
        dists = self._distributions(start.sets)
        if not study.trials:
            study.enqueue_trial({k: float(start.sets.get(k, self.keys[k]["value"]))
                                 if self.keys[k]["type"] == "float" else int(float(
                                     start.sets.get(k, self.keys[k]["value"]))) for k in self.free})
        state = self.optuna.trial.TrialState
        pending = [t for t in study.trials if t.state == state.RUNNING]
        best = self._best(study)
        while pending or self._finished(study) < trials:
            batch = pending or self._ask(study, dists, trials - self._finished(study))
            pending = []
            best = self._tell(study, batch, best)
        return self._outcome_of(best)

    def _finished(self, study):
        return sum(1 for t in study.trials if t.state.is_finished())

    def _ask(self, study, dists, left):
        batch = []
        for _ in range(min(BATCH, left)):
            study.sampler = self._sampler(len(study.trials))
            trial = study.ask(dists)
            batch.append(trial)
        return batch

    def _best(self, study):
        done = [t for t in study.trials if t.state == self.optuna.trial.TrialState.COMPLETE]
        if not done:
            return None
        return min(done, key=lambda t: (t.value, t.number))

    def _tell(self, study, batch, best):
        candidates = [self._sets_of(t.params) for t in batch]
        stop = None
        if best is not None:
            # Above this the fitted violations alone exceed the best objective.
            stop = best.value + (self.ev.held_out_weight or 0.0)
        outcomes = self.ev.evaluate(candidates, "global", stop_above=stop)
        self.ev.expect(max(0, self._target - self._finished(study) - len(batch)))
        state = self.optuna.trial.TrialState
        for trial, outcome in zip(batch, outcomes):
            number = trial.number
            if outcome is None:
                study.tell(number, state=state.PRUNED)
                continue
            study.tell(number, objective(outcome, self.keys))
        return self._best(study)

    def _outcome_of(self, trial):
        if trial is None:
            return None
        sets = changed(self.keys, self._sets_of(trial.params))
        return self.ev.evaluate([sets], "global")[0]


def fingerprint(version, tuning, labels_files, inputs, options):
    """What a study is bound to: the tool version, the SHA-256 of the tuning
    document and of the labels, the inputs and the search options."""
    labels = hashlib.sha256()
    for path in labels_files:
        labels.update(f"{path}\0{file_sha256(path)}\0".encode())
    return {"version": version, "tuning_sha256": file_sha256(tuning), "labels_sha256": labels.hexdigest(),
            "inputs": json.dumps(list(inputs)), "options": json.dumps(options, sort_keys=True)}

