"""The search over tuning values: which keys move, the held-out split, the
scores of one evaluated candidate, the exact stage (thresholds placed between
measured values) and the minimal-change pass.

Every sum over clips is taken in sorted clip-name order, so a result never
depends on how the executor shards the corpus."""
import hashlib
import math
from dataclasses import dataclass, field

import numpy as np

MOVING_ROLES = ("bounds", "shapes")   # roles that move when they decide a labelled output
FIXED_ROLES = ("stage_switch", "frame_control")   # move only when named with --keys
# Hysteresis pairs: the two bounds of one latched decision, searched together.
HYSTERESIS_PAIRS = (("lls_in", "lls_out"), ("flash_BV_D", "flash_BV_U"))
MAX_VALUES = 512      # candidates of one bounds key in one exact-stage sweep (re-decided)
MAX_SHAPING_VALUES = 64   # of a key that also shapes a later measure (each one a replay)
MAX_PAIR_VALUES = 12  # values of each key of a hysteresis pair's grid
MAX_PASSES = 4        # coordinate passes of the exact stage


class FitUsageError(ValueError):
    """A key named on the command line that the key table cannot move."""


# ---- keys and values ------------------------------------------------------

def value_text(key, value):
    """`value` on the key's type grid, as the shortest text that reads back:
    an integer for integer keys, float32's shortest decimal for floats."""
    if key["type"] == "float":
        return np.format_float_positional(np.float32(value), unique=True, trim="-")
    return str(int(round(value)))


def within_limits(key, value):
    lo, hi = key.get("lo"), key.get("hi")
    if key["type"] == "uint8":
        lo = 0 if lo is None else max(lo, 0)
        hi = 255 if hi is None else min(hi, 255)
    return (lo is None or value >= lo) and (hi is None or value <= hi)


def key_scale(key):
    """The span a change of the key is measured against: its limits, else
    max(1, |value|)."""
    lo, hi = key.get("lo"), key.get("hi")
    if lo is not None and hi is not None and hi > lo:
        return float(hi - lo)
    return max(1.0, abs(float(key["value"])))


def moving_keys(keys, labelled_outputs, named=None, frozen=()):
    """The names of the keys the search may move, in key-table order.

    Without `named`: bounds and shapes keys whose decided outputs cover a
    labelled output. `named` (--keys) picks exactly those keys; `frozen`
    (--freeze) takes keys out. Unknown names raise FitUsageError."""
    by_name = {k["name"]: k for k in keys}
    for n in list(named or ()) + list(frozen):
        if n not in by_name:
            raise FitUsageError(f"no tuning key {n!r}")
        if by_name[n]["role"] == "unread":
            raise FitUsageError(f"key {n} is read by no decision")
    labelled = set(labelled_outputs)
    if named:
        chosen = [k["name"] for k in keys if k["name"] in set(named)]
    else:
        chosen = [k["name"] for k in keys
                  if k["role"] in MOVING_ROLES and labelled & set(k.get("decides", ()))]
    return [n for n in chosen if n not in set(frozen)]


def normalised_change(keys_by_name, sets):
    return sum(abs(float(v) - float(keys_by_name[k]["value"])) / key_scale(keys_by_name[k])
               for k, v in sets.items())


def changed(keys_by_name, sets):
    """`sets` without the entries that equal the starting document's value."""
    return {k: v for k, v in sorted(sets.items())
            if float(v) != float(keys_by_name[k]["value"])}


# ---- the held-out split ---------------------------------------------------

def held_out_unit(name):
    """A clip name's stable place in [0, 1): SHA-256 of its UTF-8 bytes."""
    return int.from_bytes(hashlib.sha256(name.encode("utf-8")).digest()[:8], "big") / 2.0 ** 64


@dataclass(frozen=True)
class Split:
    fitted: tuple
    held_out: tuple


def split_clips(names, fraction, stable_name=None):
    """Clips whose hash falls below `fraction` are held out; the split of a
    clip never depends on the other clips. `stable_name` maps a clip's name
    to the text hashed (default: the name itself)."""
    names = sorted(names)
    hashed = stable_name or (lambda n: n)
    held = tuple(n for n in names if held_out_unit(hashed(n)) < fraction)
    return Split(tuple(n for n in names if n not in held), held)


# ---- scores ---------------------------------------------------------------

@dataclass
class Score:
    """The scores of one candidate over a set of clips."""
    violations: float = 0.0
    weight: float = 0.0
    weight_agreeing: float = 0.0
    margin_min: float = None
    margin_sum: float = 0.0
    hinge: float = 0.0
    outputs: dict = field(default_factory=dict)   # output -> [weight, violations]

    @property
    def agreement(self):
        return self.weight_agreeing / self.weight if self.weight else None

    def output_agreement(self, output):
        w, v = self.outputs.get(output, (0.0, 0.0))
        return (w - v) / w if w else None

    def as_json(self):
        return {"violations": self.violations, "weight": self.weight, "agreement": self.agreement,
                "margin_min": self.margin_min, "margin_sum": self.margin_sum, "hinge": self.hinge}


def score_of(clips, names):
    """Sums the per-clip records of `names` (sorted order)."""
    s = Score()
    for n in names:
        c = clips[n]
        s.violations += c["violations"]
        s.weight += c["weight"]
        s.weight_agreeing += c["weight_agreeing"]
        s.margin_sum += c["margin_sum"]
        s.hinge += c["hinge"]
        m = c.get("margin_min")
        if m is not None and (s.margin_min is None or m < s.margin_min):
            s.margin_min = m
        for out, o in sorted(c.get("outputs", {}).items()):
            acc = s.outputs.setdefault(out, [0.0, 0.0])
            acc[0] += o["weight"]
            acc[1] += o["violations"]
    return s


@dataclass
class Outcome:
    """One evaluated candidate: its changes against the starting document and
    its scores on the fitted and held-out clips."""
    sets: dict
    fitted: Score
    held_out: Score
    path: str

    @property
    def total_violations(self):
        return self.fitted.violations + self.held_out.violations


def held_out_not_lower(new, old):
    a, b = new.held_out.agreement, old.held_out.agreement
    return a is None or b is None or a >= b


def rank(outcome, gap=0.0, distance=0.0):
    """Fewest weighted violations, then the widest smallest margin, then the
    widest gap between measured values, then the nearest to the current value."""
    m = outcome.fitted.margin_min
    return (outcome.fitted.violations, -(m if m is not None else -math.inf), -gap, distance)


# ---- the evaluator: cache, log, progress ----------------------------------

class Evaluator:
    """Evaluates candidates through an executor. Identical candidates are
    answered from a cache; every evaluated candidate goes to `log` (a
    callable taking one JSON-ready record)."""

    def __init__(self, executor, split, log=None, progress=None):
        self.ex = executor
        self.split = split
        self.keys = {k["name"]: k for k in executor.keys}
        self._cache = {}
        self._log = log or (lambda record: None)
        self.progress = progress
        self.evaluations = 0
        self.held_out_weight = None

    def expect(self, still):
        """Tells the progress line how many evaluations are still to come."""
        if self.progress:
            self.progress.planned = self.evaluations + int(still)

    def _key_of(self, sets):
        return tuple(sorted(changed(self.keys, sets).items()))

    def _outcome(self, sets, result):
        clips = result["clips"]
        return Outcome(dict(self._key_of(sets)), score_of(clips, self.split.fitted),
                       score_of(clips, self.split.held_out), result.get("path"))

    def evaluate(self, candidates, stage, stop_above=None, verify=False):
        """Outcomes in candidate order; None for a candidate pruned by
        `stop_above`: its violations on all clips exceed it. Whether a slice
        stopped early depends on the slicing, so every result above the
        bound counts as pruned, none with its partial numbers."""
        keys = [self._key_of(c) for c in candidates]
        todo = []
        for k in keys:
            if (verify or not self._answered(k, stop_above)) and k not in todo:
                todo.append(k)
        if todo:
            results = self.ex.evaluate([dict(k) for k in todo], stop_above=stop_above, verify=verify)
            for k, r in zip(todo, results):
                self._record(k, r, stage, stop_above)
        return [self._cache[k] if isinstance(self._cache[k], Outcome) else None for k in keys]

    def _answered(self, key, stop_above):
        """A cached outcome answers any request; a pruning at X answers a
        request pruning at X or below (the violations exceed both)."""
        found = self._cache.get(key)
        if isinstance(found, Outcome):
            return True
        return found is not None and stop_above is not None and stop_above <= found

    def _record(self, key, result, stage, stop_above):
        self.evaluations += 1
        outcome = None if result.get("stopped") else self._outcome(dict(key), result)
        pruned = outcome is None or (stop_above is not None and outcome.total_violations > stop_above)
        self._cache[key] = stop_above if pruned else outcome
        entry = {"evaluation": self.evaluations, "stage": stage, "sets": dict(key), "pruned": pruned}
        if not pruned:
            entry.update(path=outcome.path, fitted=outcome.fitted.as_json(),
                         held_out=outcome.held_out.as_json())
        self._log(entry)
        if self.progress:
            self.progress.evaluated(self.evaluations, None if pruned else outcome)


# ---- the exact stage ------------------------------------------------------

def _thin(values, most):
    if len(values) <= most:
        return values
    step = (len(values) - 1) / (most - 1)
    return [values[round(i * step)] for i in range(most)]


def _candidates_between(key, cuts):
    """(value, gap) pairs: one value between each two neighbouring measured
    values (both neighbours of a cut for integer keys), and one outside
    either end as far out as the nearest neighbour is."""
    cuts = sorted(set(float(c) for c in cuts))
    if not cuts:
        return []
    below = cuts[1] - cuts[0] if len(cuts) > 1 else max(1e-3, abs(cuts[0]) * 0.1)
    above = cuts[-1] - cuts[-2] if len(cuts) > 1 else below
    bounds = [cuts[0] - below] + cuts + [cuts[-1] + above]
    found = []
    for a, b in zip(bounds, bounds[1:]):
        if key["type"] == "float":
            mids = [(a + b) / 2.0]
        else:
            mids = sorted({math.floor((a + b) / 2.0), math.ceil((a + b) / 2.0), math.floor(b), math.ceil(a)})
        for m in mids:
            found.append((m, b - a))
    return found


def key_candidates(key, cuts, current_text):
    """Texts of the key to try, each with the gap it sits in; the current
    value always among them. A key that shapes measures as well as bounding
    one costs a replay per value: fewer of its values are tried."""
    seen = {current_text: 0.0}
    for value, gap in _candidates_between(key, cuts):
        text = value_text(key, value)
        if within_limits(key, float(text)) and text not in seen:
            seen[text] = gap
    texts = _thin(sorted(seen, key=float), MAX_VALUES if key["role"] == "bounds" else MAX_SHAPING_VALUES)
    if current_text not in texts:
        texts.append(current_text)
    return [(t, seen[t]) for t in texts]


@dataclass
class Sweep:
    """One key's exact-stage sweep: per value tried, the fitted violations
    (total and per output) and the smallest margin."""
    key: str
    old: str
    new: str
    points: list   # (value, violations, margin_min, {output: violations})


class ExactStage:
    """Coordinate passes over the keys the measure-threshold table pairs with
    a measure (a key it does not pair is left to the global stage)."""

    def __init__(self, evaluator, free):
        self.ev = evaluator
        self.keys = evaluator.keys
        bounds = [n for n in free if self.keys[n]["role"] in MOVING_ROLES]
        pairs = [p for p in HYSTERESIS_PAIRS if p[0] in bounds and p[1] in bounds]
        paired = {k for p in pairs for k in p}
        # A pair's coarse grid first, then each of its keys at full resolution.
        self.units = [(n,) for n in bounds if n not in paired] + [
            u for p in pairs for u in (p, (p[0],), (p[1],))]
        self.partner = {a: b for p in pairs for a, b in (p, p[::-1])}
        self.sweeps = {}
        self.unpaired = []

    def run(self, sets, later=0):
        """Passes from `sets` until nothing moves; `later`: the evaluations
        expected after this stage (for the progress line)."""
        current = self.ev.evaluate([sets], "exact")[0]
        first = self.ev.evaluations
        for _ in range(MAX_PASSES):
            moved = False
            for i, unit in enumerate(self.units):
                best = self._best_of(unit, current)
                if best is not None:
                    current, moved = best, True
                per_unit = (self.ev.evaluations - first) / (i + 1)
                self.ev.expect(per_unit * (len(self.units) - i - 1) + later)
            first = self.ev.evaluations
            if not moved:
                break
        return current

    def _cuts(self, key, sets):
        from . import FitError
        try:
            return self.ev.ex.cuts(key, sets)
        except FitError:
            if key not in self.unpaired:
                self.unpaired.append(key)
            return None

    def _texts(self, key, sets):
        current = sets.get(key, self.keys[key]["value"])
        cuts = None if key in self.unpaired else self._cuts(key, sets)
        if cuts is None:
            return None
        return key_candidates(self.keys[key], cuts, current)

    def _grid(self, unit, sets):
        per_key = [self._texts(k, sets) for k in unit]
        if any(t is None for t in per_key):
            return []
        if len(unit) == 1:
            return [({unit[0]: t}, gap) for t, gap in per_key[0] if self._keeps_order(unit[0], t, sets)]
        a, b = unit
        now = {k: sets.get(k, self.keys[k]["value"]) for k in unit}
        grid = [(dict(now), 0.0)]
        for ta, ga in _thin(per_key[0], MAX_PAIR_VALUES):
            for tb, gb in _thin(per_key[1], MAX_PAIR_VALUES):
                keeps_order = (float(ta) <= float(tb)) == (float(now[a]) <= float(now[b]))
                if keeps_order and {a: ta, b: tb} != now:
                    grid.append(({a: ta, b: tb}, min(ga, gb)))
        return grid

    def _keeps_order(self, key, text, sets):
        """A hysteresis key stays on its side of its partner."""
        other = self.partner.get(key)
        if other is None:
            return True
        now = float(sets.get(key, self.keys[key]["value"]))
        there = float(sets.get(other, self.keys[other]["value"]))
        return (float(text) <= there) == (now <= there)

    def _worth_sweeping(self, unit, current):
        """A unit is swept only while an output it decides has violations on
        the fitted clips: a move that only widens a margin would be taken
        back by the minimal-change pass."""
        violated = {o for o, (_, v) in current.fitted.outputs.items() if v > 0}
        return any(violated & set(self.keys[k].get("decides", ())) for k in unit)

    def _best_of(self, unit, current):
        if not self._worth_sweeping(unit, current):
            return None
        sets = dict(current.sets)
        grid = self._grid(unit, sets)
        if not grid:
            return None
        candidates = [dict(sets, **values) for values, _ in grid]
        outcomes = self.ev.evaluate(candidates, "exact:" + "+".join(unit))
        now = tuple(sets.get(k, self.keys[k]["value"]) for k in unit)
        ranked = []
        for (values, gap), o in zip(grid, outcomes):
            distance = sum(abs(float(values[k]) - float(v)) / key_scale(self.keys[k])
                           for k, v in zip(unit, now))
            ranked.append((rank(o, gap, distance), tuple(float(values[k]) for k in unit), o, values))
        ranked.sort(key=lambda r: r[:2])
        best_rank, _, best, values = ranked[0]
        current_rank = next(r[0][:2] for r in ranked if tuple(r[3][k] for k in unit) == now)
        self._keep_sweep(unit, now, values, ranked)
        if tuple(values[k] for k in unit) == now or best_rank[:2] >= current_rank:
            return None
        if not held_out_not_lower(best, current):
            return None
        self.ev.evaluate([best.sets], "verify", verify=True)
        return best

    def relief(self, key, current, output):
        """What moving `key` alone (a key the search may not move) would
        leave of `output`'s violations on the fitted clips: (fewest, value
        text), or None when it would not lower them."""
        grid = self._grid((key,), dict(current.sets))
        outcomes = self.ev.evaluate([dict(current.sets, **values) for values, _ in grid], "frozen:" + key)
        now = current.fitted.outputs.get(output, (0.0, 0.0))[1]
        found = [(o.fitted.outputs.get(output, (0.0, 0.0))[1], float(v[key]), v[key])
                 for (v, _), o in zip(grid, outcomes)]
        least = min(found, default=None)
        return (least[0], least[2]) if least and least[0] < now else None

    def _keep_sweep(self, unit, now, values, ranked):
        if len(unit) != 1:
            return
        k = unit[0]
        points = sorted((float(r[3][k]), r[2].fitted.violations, r[2].fitted.margin_min,
                         {o: v for o, (_, v) in r[2].fitted.outputs.items()}) for r in ranked)
        self.sweeps[k] = Sweep(k, now[0], values[k], points)


# ---- minimal change -------------------------------------------------------

def minimal_change(evaluator, best):
    """Reverts changed keys while the fitted violations do not rise and the
    held-out agreement does not drop: fewest keys changed first (each key
    tried in name order, largest normalised change first)."""
    keys = evaluator.keys
    while best.sets:
        order = sorted(best.sets, key=lambda k: (-normalised_change(keys, {k: best.sets[k]}), k))
        trials = [{k: v for k, v in best.sets.items() if k != drop} for drop in order]
        reverted = None
        for o in evaluator.evaluate(trials, "minimal"):
            if o.fitted.violations <= best.fitted.violations and held_out_not_lower(o, best):
                reverted = o
                break
        if reverted is None:
            return best
        best = reverted
    return best
