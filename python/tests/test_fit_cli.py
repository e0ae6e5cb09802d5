"""halvomide-fit end to end on a small synthetic corpus: planted truth, the
worker count, the spliced document, the page and the exit statuses."""
import csv
import io
import json
import re
import subprocess
import sys

import pytest

# The planted truth: the sample with two bounds keys changed.
TRUTH = {"thrd_tripod": "0.39", "th1_tri": "0.2"}
SCENES = ("tripod_object", "handheld_shake", "moving_phone", "darkening")
LABELLED = ("flag", "face", "solid_color", "Dark_light", "dark_bulb", "stable_flag", "local_movement_flag",
            "in_out_flag", "LLS_ready_flag", "flash")


@pytest.fixture(scope="module")
def corpus(tool, tmp_path_factory):
    """Four scenes three times (12, 16 and 20 frames, 64x48) without their
    own labels; corpus.txt lists them. The fit runs in this directory so the
    clip names, and so the held-out split, do not depend on the temporary
    path: f16's tripod_object and handheld_shake are held out."""
    root = tmp_path_factory.mktemp("fitcorpus")
    scenes = [a for s in SCENES for a in ("--scene", s)]
    for frames in ("12", "16", "20"):
        subprocess.run([tool("halvomide-synth"), "--out", str(root / f"f{frames}"), "--size", "64x48",
                        "--frames", frames, *scenes], check=True, stdout=subprocess.DEVNULL)
    for p in root.glob("*/*/*.labels.csv"):
        p.unlink()
    names = sorted(str(p.relative_to(root)) for p in root.glob("*/*/manifest.jsonl"))
    (root / "corpus.txt").write_text("\n".join(names) + "\n")
    return root


def planted_labels(tool, corpus, tuning, path, sets):
    """Labels of every decided frame: the decisions under the tuning with `sets`."""
    cmd = [tool("halvomide-replay"), "run", "@corpus.txt", "--tuning", str(tuning), "--format", "csv",
           "--log-level", "0"]
    for k, v in sets.items():
        cmd += ["--set", f"{k}={v}"]
    done = subprocess.run(cmd, cwd=corpus, check=True, capture_output=True, text=True)
    lines = ["clip,first,last,output,value"]
    for row in csv.DictReader(io.StringIO(done.stdout)):
        for out in LABELLED:
            if row.get(out, "") != "":
                lines.append(f"{row['sequence']},{row['frame']},{row['frame']},{out},{row[out]}")
    path.write_text("\n".join(lines) + "\n")
    return path


def fit(corpus, *args):
    return subprocess.run([sys.executable, "-m", "halvomide.fit.cli", "@corpus.txt", *map(str, args)],
                          cwd=corpus, capture_output=True, text=True)


def changed_keys(stdout):
    return dict(re.findall(r"^changed (\w+): \S+ -> (\S+)", stdout, re.M))


def agreement(stdout, part):
    before, after = re.search(rf"^{part} clips: agreement ([\d.]+) -> ([\d.]+)", stdout, re.M).groups()
    return float(before), float(after)


@pytest.fixture(scope="module")
def truth_labels(tool, tuning, corpus):
    return planted_labels(tool, corpus, tuning, corpus / "truth.csv", TRUTH)


@pytest.fixture(scope="module")
def planted_run(corpus, tuning, truth_labels, tmp_path_factory):
    out = tmp_path_factory.mktemp("planted")
    done = fit(corpus, f"--labels={truth_labels}", "--tuning", tuning, "-o", out / "tuned.xml",
               "--log", out / "log.jsonl", "--trials", "8", "--workers", "1", "--report", out / "fit.html")
    return done, out


def test_planted_truth_is_recovered_on_held_out_clips(planted_run):
    done, _ = planted_run
    assert done.returncode in (0, 1) and "Traceback" not in done.stderr, done.stderr
    moved = changed_keys(done.stdout)
    assert moved and set(moved) <= set(TRUTH), done.stdout
    before, after = agreement(done.stdout, "held-out")
    assert before < 0.99 <= after, done.stdout
    assert done.returncode == (0 if after == 1.0 else 1)


def test_the_worker_count_changes_no_byte(corpus, tuning, truth_labels, planted_run, tmp_path):
    _, one = planted_run
    done = fit(corpus, f"--labels={truth_labels}", "--tuning", tuning, "-o", tmp_path / "tuned.xml",
               "--log", tmp_path / "log.jsonl", "--trials", "8", "--workers", "3", "--quiet")
    assert done.returncode in (0, 1), done.stderr
    assert (tmp_path / "tuned.xml").read_bytes() == (one / "tuned.xml").read_bytes()
    assert (tmp_path / "log.jsonl").read_bytes() == (one / "log.jsonl").read_bytes()


def test_the_tuned_document_is_the_start_with_only_the_values_spliced(tuning, planted_run, tool):
    done, out = planted_run
    moved = changed_keys(done.stdout)
    start = tuning.read_text().splitlines()
    tuned = (out / "tuned.xml").read_text().splitlines()
    assert len(start) == len(tuned)
    differ = [(a, b) for a, b in zip(start, tuned) if a != b]
    assert len(differ) == len(moved)
    for a, b in differ:
        key = re.search(r"<(\w+)", a).group(1)
        assert key in moved and b == a.replace(re.search(r">([^<]*)<", a).group(1), moved[key])
    assert any("<!--" in line for line in tuned), "the sample's comments are gone"
    check = subprocess.run([tool("halvomide-tune"), "check", str(out / "tuned.xml")], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout


def test_the_page_has_the_fit_before_the_compare(planted_run):
    _, out = planted_run
    page = (out / "fit.html").read_text()
    fit_part = page[page.index('<section class="fit">'):page.index("</section>")]
    assert "Changed keys" in fit_part and "<svg" in fit_part and "<script" not in fit_part
    assert "thrd_tripod" in fit_part or "th1_tri" in fit_part


def test_the_log_has_every_candidate_once_with_the_split(planted_run):
    _, out = planted_run
    lines = (out / "log.jsonl").read_text().splitlines()
    assert '"record": "split"' in lines[0]
    numbers = [int(m) for m in re.findall(r'"evaluation": (\d+)', "\n".join(lines))]
    assert numbers == list(range(1, len(numbers) + 1)) and len(numbers) > 20


@pytest.mark.parametrize("case,status", [
    ("missing input", 3), ("unwritable output", 3), ("unknown key", 2), ("target not met", 1)])
def test_exit_statuses(corpus, tuning, truth_labels, tmp_path, case, status):
    args = [f"--labels={truth_labels}", "--tuning", tuning, "-o", tmp_path / "tuned.xml", "--trials", "0",
            "--quiet"]
    if case == "missing input":
        args[0:0] = ["no/such/manifest.jsonl"]
    if case == "unwritable output":
        args[args.index("-o") + 1] = tmp_path / "no-such-dir" / "tuned.xml"
    if case == "unknown key":
        args += ["--keys", "no_such_key"]
    if case == "target not met":
        args += ["--freeze", "thrd_tripod,th1_tri"]
    done = fit(corpus, *args)
    assert done.returncode == status, done.stderr
    if case == "target not met":
        assert (tmp_path / "tuned.xml").is_file()


def test_a_study_run_in_two_parts_writes_the_uninterrupted_document(corpus, tuning, truth_labels, tmp_path):
    """With thrd_tripod frozen labels are left for the global stage; its
    study in SQLite, run to 8 trials and then continued to 16, gives what
    16 trials in one run give."""
    args = [f"--labels={truth_labels}", "--tuning", tuning, "--freeze", "thrd_tripod", "--quiet"]
    whole = fit(corpus, *args, "-o", tmp_path / "whole.xml", "--trials", "16", "--log", tmp_path / "whole.jsonl")
    study = tmp_path / "fit.db"
    first = fit(corpus, *args, "-o", tmp_path / "first.xml", "--trials", "8", "--study", study)
    second = fit(corpus, *args, "-o", tmp_path / "second.xml", "--trials", "16", "--study", study,
                 "--log", tmp_path / "second.jsonl")
    for done in (whole, first, second):
        assert done.returncode == 1 and "Traceback" not in done.stderr, done.stderr
    assert "needs a frozen key: thrd_tripod" in whole.stdout
    assert (tmp_path / "second.xml").read_bytes() == (tmp_path / "whole.xml").read_bytes()
    assert second.stdout == whole.stdout

    def global_trials(log):
        return [json.dumps(r["sets"], sort_keys=True) for r in map(json.loads, log.read_text().splitlines())
                if r.get("stage") == "global"]
    # The continued trials are the uninterrupted run's trials 8 to 15 (its
    # trial 0 is the exact stage's result, answered from the cache).
    resumed, uninterrupted = global_trials(tmp_path / "second.jsonl"), global_trials(tmp_path / "whole.jsonl")
    assert len(uninterrupted) == 15 and resumed[:8] == uninterrupted[7:]
    other = fit(corpus, *args, "-o", tmp_path / "other.xml", "--trials", "16", "--study", study, "--seed", "1")
    assert other.returncode == 3 and "other inputs" in other.stderr
