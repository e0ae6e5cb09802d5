"""The fit's search over a hand-made corpus (fit_fake): which keys move, the
held-out split, the exact and global stages, determinism over the worker
count, resuming a study, the unsatisfiable labels."""
import json

import numpy as np
import pytest

from fit_fake import KEYS, FakeCorpus, FakeShard, frames_of, labels_from
from halvomide.fit import _local, _search, cli
from halvomide.fit._output import OutputError, write_file
from halvomide.fit._study import StudyMismatch

START = {k["name"]: k["value"] for k in KEYS}
CLIPS = {f"clip{i:02d}": frames_of(i + 1, 30) for i in range(12)}


@pytest.fixture
def doc(tmp_path):
    p = tmp_path / "start.xml"
    p.write_text("<tuning/>\n")
    return str(p)


def fit(doc, labels, *options, workers=2, clips=CLIPS, executor_hook=None):
    """cli.search over the fake corpus: (result, log lines)."""
    FakeShard.corpus = FakeCorpus(clips, labels)
    args = cli.parse(list(clips) + ["--labels", "-t", doc, "-o", "unused.xml", *options])
    ex = _local.LocalExecutor(list(clips), doc, True, workers=workers, shard_class=FakeShard)
    if executor_hook:
        executor_hook(ex)
    lines = []
    try:
        found = cli.search(args, ex, lambda r: lines.append(json.dumps(r, sort_keys=True)))
    finally:
        ex.close()
    return found, lines


def planted(**changes):
    return labels_from(dict(START, **changes), CLIPS)


def test_the_split_is_by_clip_name_alone():
    names = [f"scene_{i}" for i in range(400)]
    whole = _search.split_clips(names, 0.25)
    part = _search.split_clips(names[::3], 0.25)
    assert set(part.held_out) == set(whole.held_out) & set(names[::3])
    assert 0.18 < len(whole.held_out) / len(names) < 0.32
    assert _search.split_clips(names, 0.0).held_out == ()


@pytest.mark.parametrize("key_type,value,text", [
    ("float", 0.1, "0.1"), ("float", 1 / 3, "0.33333334"), ("float", 2.5e-7, "0.00000025"),
    ("float", 16777217.0, "16777216"), ("int", 12.6, "13"), ("uint8", 7.0, "7")])
def test_values_are_the_shortest_text_on_the_key_type(key_type, value, text):
    got = _search.value_text({"type": key_type}, value)
    assert got == text
    if key_type == "float":
        assert np.float32(got) == np.float32(value)


@pytest.mark.parametrize("named,frozen,expected", [
    ([], [], ["thr_a", "thr_b", "gain"]),        # bounds and shapes deciding a labelled output
    (["sw", "thr_b"], [], ["thr_b", "sw"]),      # --keys names a switch: it moves
    ([], ["gain"], ["thr_a", "thr_b"]),
    (["thr_a", "gain"], ["gain"], ["thr_a"])])
def test_which_keys_move(named, frozen, expected):
    assert _search.moving_keys(KEYS, ["out_a", "out_b"], named, frozen) == expected


@pytest.mark.parametrize("named,frozen", [(["nope"], []), ([], ["nope"]), (["spare"], [])])
def test_keys_the_table_cannot_move_are_refused(named, frozen):
    with pytest.raises(_search.FitUsageError):
        _search.moving_keys(KEYS, ["out_a"], named, frozen)


def test_planted_thresholds_are_recovered_changing_only_their_keys(doc):
    found, _ = fit(doc, planted(thr_a="0.6", thr_b="45"), "--trials", "8")
    best = found["best"]
    assert set(best.sets) == {"thr_a", "thr_b"}
    assert best.held_out.agreement >= 0.99 and best.fitted.violations == 0
    assert found["start"].held_out.agreement < 0.9
    assert {c["key"]: c["satisfies"].split(" ")[0] for c in found["changes"]} == {"thr_a": "out_a",
                                                                                  "thr_b": "out_b"}


def test_a_hysteresis_pair_is_searched_together(doc):
    labels = labels_from(dict(START, lls_in="260", lls_out="330"), CLIPS, outputs=("out_l",))
    found, _ = fit(doc, labels, "--trials", "0")
    best = found["best"]
    assert set(best.sets) <= {"lls_in", "lls_out"} and best.fitted.violations == 0
    assert int(best.sets["lls_in"]) <= int(best.sets.get("lls_out", START["lls_out"]))


def test_the_worker_count_changes_no_byte_of_the_log(doc):
    labels = planted(thr_a="0.6", gain="1.25")
    for frames in labels.values():       # noise no threshold meets: the global stage runs and prunes
        for i in range(0, len(frames), 7):
            frames[i] = {"out_a": 1 - frames[i]["out_a"], "out_b": frames[i]["out_b"]}
    # Without held-out clips the pruning bound is the best objective itself.
    one = fit(doc, labels, "--trials", "16", "--holdout", "0", workers=1)
    three = fit(doc, labels, "--trials", "16", "--holdout", "0", workers=3)
    assert one[1] == three[1]
    assert one[0]["best"].sets == three[0]["best"].sets
    assert any('"pruned": true' in line for line in one[1]), "no candidate was pruned: the case is too easy"


class Interrupt(Exception):
    pass


def interrupt_after(global_batches):
    """Makes the executor fail in its n-th global-stage batch."""
    def hook(ex):
        real, seen = ex.evaluate, []

        def evaluate(candidates, stop_above=None, verify=False):
            if len(candidates) > 1 and all("gain" in c for c in candidates):
                seen.append(1)
                if len(seen) == global_batches:
                    raise Interrupt()
            return real(candidates, stop_above=stop_above, verify=verify)
        ex.evaluate = evaluate
    return hook


def test_a_resumed_study_gives_the_uninterrupted_result(doc, tmp_path):
    labels = planted(thr_a="0.6", gain="1.5")
    options = ["--keys", "gain", "--trials", "32"]
    whole, _ = fit(doc, labels, *options)
    study = str(tmp_path / "fit.db")
    with pytest.raises(Interrupt):
        fit(doc, labels, *options, "--study", study, executor_hook=interrupt_after(3))
    resumed, _ = fit(doc, labels, *options, "--study", study)
    assert resumed["best"].sets == whole["best"].sets
    assert resumed["best"].fitted.violations == whole["best"].fitted.violations


@pytest.mark.parametrize("change", ["labels", "seed", "tuning"])
def test_a_study_of_other_inputs_is_refused(doc, tmp_path, change):
    labels = planted(thr_a="0.6")
    study = str(tmp_path / "fit.db")
    fit(doc, labels, "--keys", "gain", "--trials", "8", "--study", study)
    options = ["--keys", "gain", "--trials", "16", "--study", study]
    if change == "seed":
        options += ["--seed", "5"]
    if change == "tuning":
        with open(doc, "a") as f:
            f.write("<!-- edited -->\n")
    if change == "labels":
        # The labels' SHA-256 covers the label files a run reads.
        lab = tmp_path / "labels.csv"
        lab.write_text("clip,first,last,output,value\n")
        options[0:0] = [f"--labels={lab}"]
    with pytest.raises(StudyMismatch):
        fit(doc, labels, *options)


def test_unsatisfiable_labels_are_named_with_their_reason(doc):
    clips = dict(CLIPS)
    clips["twin"] = clips["clip00"]
    labels = planted(thr_b="45")
    labels["twin"] = [{"out_b": 1 - fl["out_b"]} for fl in labels["clip00"]]   # the other side, same values
    labels["clip01"][0] = {"out_b": None}                                         # not written there
    found, _ = fit(doc, {n: [{"out_b": fl["out_b"]} for fl in ls] for n, ls in labels.items()}, "--trials", "0",
                   clips=clips)
    reasons = "\n".join(found["unsatisfied"])
    assert "1 labels on frames where the output is not written" in reasons and "clip01 (1)" in reasons
    assert "out_b:" in reasons and "a conflict: no value of thr_b" in reasons


def test_a_label_that_needs_a_frozen_key_says_so(doc):
    found, _ = fit(doc, planted(thr_b="45"), "--freeze", "thr_b", "--trials", "0")
    assert any(u.startswith("out_b:") and "needs a frozen key: thr_b" in u for u in found["unsatisfied"])
    assert "thr_b" not in found["best"].sets


@pytest.mark.parametrize("argv", [
    ["c", "-t", "d.xml", "-o", "o.xml"],                              # no --labels
    ["c", "--labels", "-t", "d.xml", "-o", "o.xml", "--holdout", "1"],
    ["c", "--labels", "-t", "d.xml", "-o", "o.xml", "--target", "flag=1.5"],
    ["c", "--labels", "-t", "d.xml"],                                 # no -o
    ["c", "--labels", "-t", "d.xml", "-o", "o.xml", "--workers", "2", "--scheduler", "tcp://127.0.0.1:1"]])
def test_command_line_errors_exit_2(argv, capsys):
    with pytest.raises(SystemExit) as e:
        status = cli.main(argv)
        raise SystemExit(status)
    assert e.value.code == 2


def test_a_bare_labels_leaves_the_next_word_an_input():
    args = cli.parse(["--labels", "a.jsonl", "-t", "d.xml", "-o", "o.xml", "--labels=extra.csv"])
    assert args.inputs == ["a.jsonl"] and args.labels == "extra.csv"


def test_progress_only_on_a_terminal(capsys):
    for enabled in (False, True):
        p = cli.Progress(enabled)
        p.planned = 10
        p._shown = -1.0
        p.evaluated(1, None)
        p.finish()
    err = capsys.readouterr().err
    assert err.count("halvomide-fit: 1/10 evaluations") == 1


def test_outputs_replace_a_link_at_the_target_and_never_write_through_it(tmp_path):
    victim = tmp_path / "victim.txt"
    victim.write_text("keep\n")
    target = tmp_path / "log.jsonl"
    target.symlink_to(victim)
    write_file(target, "new\n")
    assert victim.read_text() == "keep\n"
    assert not target.is_symlink() and target.read_text() == "new\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["log.jsonl", "victim.txt"]
    with pytest.raises(OutputError, match="no-such-dir"):
        write_file(tmp_path / "no-such-dir" / "log.jsonl", "x")
