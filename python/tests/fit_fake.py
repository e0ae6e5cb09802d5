"""A hand-made corpus for the fit's search: per clip a few frames with
measured values and labels, decided in Python as fit-serve decides them, so
the search can be tested without replaying frames.

Keys: thr_a bounds measure ma (scaled by the shaping key gain) for out_a
(1 when ma * gain > thr_a); thr_b bounds mb for out_b (1 when mb >= thr_b);
lls_in / lls_out latch out_l on bv (set below lls_in, released above
lls_out); sw a stage switch of out_a; spare read by nothing."""
import math

from halvomide.fit import FitError

KEYS = [
    {"name": "thr_a", "type": "float", "role": "bounds", "decides": ["out_a"], "lo": 0.0, "hi": 1.0, "value": "0.3"},
    {"name": "thr_b", "type": "int", "role": "bounds", "decides": ["out_b"], "lo": 0, "hi": 100, "value": "20"},
    {"name": "gain", "type": "float", "role": "shapes", "decides": ["out_a"], "lo": 0.5, "hi": 2.0, "value": "1"},
    {"name": "lls_in", "type": "int", "role": "bounds", "decides": ["out_l"], "lo": 0, "hi": 500, "value": "100"},
    {"name": "lls_out", "type": "int", "role": "bounds", "decides": ["out_l"], "lo": 0, "hi": 500, "value": "150"},
    {"name": "sw", "type": "int", "role": "stage_switch", "decides": ["out_a"], "lo": 0, "hi": 1, "value": "1"},
    {"name": "spare", "type": "int", "role": "unread", "decides": [], "lo": None, "hi": None, "value": "7"},
]
MEASURE = {"thr_a": "ma", "thr_b": "mb", "lls_in": "bv", "lls_out": "bv"}


def frames_of(seed, count):
    """Deterministic measures: ma in [0, 1), mb in [0, 100), bv in [0, 500)."""
    out = []
    for i in range(count):
        x = math.modf(math.sin(seed * 12.9898 + i * 78.233) * 43758.5453)[0]
        y = math.modf(math.sin(seed * 4.1414 + i * 17.17) * 24634.6345)[0]
        z = math.modf(math.sin(seed * 7.77 + i * 3.3) * 9301.3)[0]
        out.append({"ma": round(abs(x), 4), "mb": int(abs(y) * 100), "bv": int(abs(z) * 500)})
    return out


def decide(values, frames):
    gain = float(values["gain"])
    thr_a, thr_b = float(values["thr_a"]), int(values["thr_b"])
    lls_in, lls_out = int(values["lls_in"]), int(values["lls_out"])
    latched, decided = False, []
    for f in frames:
        latched = (f["bv"] < lls_in) if not latched else not (f["bv"] > lls_out)
        decided.append({
            "out_a": (int(f["ma"] * gain > thr_a) if int(values["sw"]) else 99, (f["ma"] * gain - thr_a) / 1.0),
            "out_b": (int(f["mb"] >= thr_b), (f["mb"] - thr_b + 0.5) / 100.0),
            "out_l": (int(latched), (lls_in - f["bv"]) / 500.0)})
    return decided


def labels_from(values, clips, outputs=("out_a", "out_b")):
    """Labels that a document with `values` meets on every frame."""
    return {name: [{o: d[o][0] for o in outputs} for d in decide(values, frames)]
            for name, frames in clips.items()}


class FakeCorpus:
    """The fit-serve answers over `clips` ({name: frames}) and `labels`
    ({name: [{output: expected}, ...]}); a label None is unsatisfiable."""

    def __init__(self, clips, labels, start=None):
        self.frames = clips
        self.labels = labels
        self.keys = [dict(k) for k in KEYS]
        for k in self.keys:
            if start and k["name"] in start:
                k["value"] = start[k["name"]]
        self.labelled_outputs = sorted({o for ls in labels.values() for fl in ls for o in fl})

    def ready_clips(self, names):
        return [{"name": n, "frames": len(self.frames[n]),
                 "labelled": sum(len(fl) for fl in self.labels[n]),
                 "satisfiable": sum(1 for fl in self.labels[n] for v in fl.values() if v is not None),
                 "outputs": sorted({o for fl in self.labels[n] for o in fl})} for n in names]

    def values(self, sets):
        values = {k["name"]: k["value"] for k in self.keys}
        for k, v in sets.items():
            if k not in values:
                raise FitError(f"no key {k}")
            values[k] = v
        return values

    def clip_record(self, name, values):
        rec = {"name": name, "labelled": 0, "satisfiable": 0, "agreeing": 0, "weight": 0.0,
               "weight_agreeing": 0.0, "violations": 0.0, "margin_min": None, "margin_sum": 0.0,
               "hinge": 0.0, "outputs": {}}
        for d, expected in zip(decide(values, self.frames[name]), self.labels[name]):
            for o, want in sorted(expected.items()):
                rec["labelled"] += 1
                if want is None:
                    continue
                got, signed = d[o]
                agrees = got == want
                m = abs(signed) if agrees else -abs(signed)
                out = rec["outputs"].setdefault(o, {"labelled": 0, "agreeing": 0, "weight": 0.0,
                                                    "violations": 0.0})
                rec["satisfiable"] += 1
                rec["weight"] += 1.0
                out["labelled"] += 1
                out["weight"] += 1.0
                if agrees:
                    rec["agreeing"] += 1
                    rec["weight_agreeing"] += 1.0
                    out["agreeing"] += 1
                else:
                    rec["violations"] += 1.0
                    out["violations"] += 1.0
                rec["margin_min"] = m if rec["margin_min"] is None else min(rec["margin_min"], m)
                rec["margin_sum"] += max(-1.0, min(1.0, m))
                rec["hinge"] += max(0.0, 0.05 - m)
        return rec

    def evaluate(self, names, candidates, stop_above=None):
        results = []
        for sets in candidates:
            values, done, total, stopped = self.values(sets), [], 0.0, False
            for n in names:
                if stop_above is not None and total > stop_above:
                    stopped = True
                    break
                rec = self.clip_record(n, values)
                total += rec["violations"]
                done.append(rec)
            path = "redecide" if all(k in MEASURE for k in sets) else "replay"
            results.append({"path": path, "stopped": stopped, "clips": done})
        return results

    def cuts(self, names, key, sets):
        if key not in MEASURE:
            raise FitError(f"key {key} bounds no measure")
        gain = float(self.values(sets)["gain"]) if key == "thr_a" else 1.0
        return sorted({f[MEASURE[key]] * gain for n in names for f in self.frames[n]})


class FakeShard:
    """A Shard over a contiguous slice of a FakeCorpus (the corpus stands in
    for the inputs)."""
    corpus = None   # set by the test

    def __init__(self, inputs, tuning, labels=True, shard=None, allow_bad_tuning=False, jobs=None):
        names = list(inputs)
        k, n = shard or (1, 1)
        size = len(names)
        self.names = names[(k - 1) * size // n:k * size // n]
        self.clips = self.corpus.ready_clips(self.names)
        self.keys = self.corpus.keys
        self.labelled_outputs = self.corpus.labelled_outputs
        self.version = "fake"

    def evaluate(self, candidates, stop_above=None, verify=False):
        return self.corpus.evaluate(self.names, candidates, stop_above)

    def cuts(self, key, sets):
        return self.corpus.cuts(self.names, key, sets)

    def close(self):
        pass
