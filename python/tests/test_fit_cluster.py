"""The fit's evaluations on a real Dask cluster on 127.0.0.1 (a scheduler and
two workers): the same results as on local processes, also after a worker
is lost mid-run, and the cluster's versions checked before any work."""
import csv
import io
import os
import shutil
import subprocess
import sys
import time
import warnings
from pathlib import Path

import pytest
from distributed import Client

from dask_cluster import Cluster
from test_fit_cli import corpus, fit, planted_run, truth_labels  # noqa: F401  (the local fit and its fixtures)
from halvomide.fit import FitError, Shard
from halvomide.fit._dask import DaskExecutor, check_versions
from halvomide.fit._local import merge

# Re-decided (bounds) and replayed (shapes) candidates, relative to the sample document.
CANDIDATES = [{}, {"thrd_tripod": "0.5"}, {"th1_tri": "0.2"}, {"th1_tri": "0.2", "thrd_tripod": "0.1"},
              {"diff_thrd": "20"}]


def scores(results):
    """The results without their path (redecide or replay: which one depends
    on what the process replayed last, not on the scores)."""
    return [{k: v for k, v in r.items() if k != "path"} for r in results]


def console_script(name):
    return str(Path(sys.executable).parent / name)


@pytest.fixture
def cluster(tmp_path):
    c = Cluster(tmp_path / "cluster", workers=2)
    yield c
    c.close()


@pytest.fixture(scope="module")
def scene_corpus(scenes):
    return [str(scenes[n]) for n in sorted(scenes)]


# ---- the version check, on a stand-in client ------------------------------------------------------

class VersionsOf:
    """A client whose get_versions answers `workers` ({address: halvomide
    version}) and, when `warning` is set, warns as Dask does on a mismatch."""

    def __init__(self, workers, warning=None):
        self.workers, self.warning = workers, warning

    def get_versions(self, check=False, packages=()):
        assert check and "halvomide" in packages
        if self.warning:
            warnings.warn(self.warning)
        return {"workers": {a: {"packages": {"halvomide": v}} for a, v in self.workers.items()}}


@pytest.mark.parametrize("workers, warning, refusal", [
    ({"tcp://b:1": "same", "tcp://a:1": "same"}, None, None),
    ({"tcp://a:1": "same", "tcp://b:1": "0.0.1"}, None, "worker tcp://b:1 has halvomide 0.0.1"),
    ({"tcp://a:1": None}, None, "worker tcp://a:1 has halvomide missing"),
    ({"tcp://a:1": "same"}, "Mismatched versions found\n\nPackage | Client | ...",
     "the cluster's package versions differ"),
])
def test_version_check_refuses_a_mixed_cluster(workers, warning, refusal):
    from halvomide import __version__
    client = VersionsOf({a: __version__ if v == "same" else v for a, v in workers.items()}, warning)
    if refusal is None:
        assert check_versions(client) == sorted(workers)
    else:
        with pytest.raises(FitError, match=refusal):
            check_versions(client)


def test_a_worker_with_another_halvomide_is_refused(cluster, scene_corpus, tuning, tmp_path):
    # A third worker importing a copy of the package that says it is another version.
    import halvomide
    other = tmp_path / "other"
    shutil.copytree(Path(halvomide.__file__).parent, other / "halvomide")
    init = other / "halvomide" / "__init__.py"
    init.write_text(init.read_text().replace(f'__version__ = "{halvomide.__version__}"', '__version__ = "0.0.1"'))
    cluster.start_worker("w3", env=dict(os.environ, PYTHONPATH=str(other)))
    cluster.wait_for_workers(3)
    w3 = cluster.worker_addresses()["w3"]
    with pytest.raises(FitError, match=f"worker {w3} has halvomide 0.0.1, this machine {halvomide.__version__}"):
        DaskExecutor(cluster.address, scene_corpus, tuning, True)
    assert not any("fit-serve" in c for name in ("w1", "w2") for c in cluster.children(name))


# ---- the executor on the cluster -------------------------------------------------------------------

def one_process(corpus, tuning):
    """The candidates' results and a key's cuts from one fit-serve process over the whole corpus."""
    with Shard(corpus, str(tuning), labels=True) as shard:
        return {"clips": shard.clips, "results": scores([merge([r]) for r in shard.evaluate(CANDIDATES)]),
                "cuts": shard.cuts("thrd_tripod", {"th1_tri": "0.2"})}


def test_cluster_results_equal_one_process_also_after_a_lost_worker(cluster, scenes, tuning, monkeypatch):
    # Relative inputs: the clips keep the names they are given, as in a local run.
    root = Path(next(iter(scenes.values()))).parent.parent
    monkeypatch.chdir(root)
    corpus = [str(Path(scenes[n]).relative_to(root)) for n in sorted(scenes)]
    expected = one_process(corpus, tuning)
    with DaskExecutor(cluster.address, corpus, tuning, True, shards=3) as ex:
        assert ex.clips == expected["clips"]
        assert scores(ex.evaluate(CANDIDATES)) == expected["results"]
        assert ex.cuts("thrd_tripod", {"th1_tri": "0.2"}) == expected["cuts"]
        survivor = cluster.worker_addresses()["w2"]
        cluster.kill("w1")
        assert scores(ex.evaluate(CANDIDATES)) == expected["results"]
        assert set(ex._where) == {survivor}
        assert any("fit-serve" in c for c in cluster.children("w2"))
    assert not any("fit-serve" in c for c in cluster.children("w2")), "closing leaves no fit-serve process"


# ---- halvomide-score on the cluster ---------------------------------------------------------------

def replay_agreements(tool, corpus, tuning):
    """The pooled agreement per output as `halvomide-replay score` gives it."""
    out = subprocess.run([tool("halvomide-replay"), "score", *corpus, "--tuning", str(tuning), "--format", "csv"],
                         check=True, capture_output=True, text=True).stdout
    return {r["output"]: float(r["agreement"]) for r in csv.DictReader(io.StringIO(out))
            if r["record"] == "score" and not r["clip"]}


def test_score_on_the_cluster_agrees_with_the_replay_and_gates(cluster, scene_corpus, tuning, tool):
    corpus = scene_corpus
    expected = replay_agreements(tool, corpus, tuning)
    worst = min(expected, key=expected.get)
    assert expected[worst] < 1.0, "the sample tuning should miss some synthetic label"

    def score(*gates):
        return subprocess.run([console_script("halvomide-score"), *corpus, "--tuning", str(tuning),
                               "--scheduler", cluster.address, *gates], capture_output=True, text=True)

    held = score("--gate", f"all={expected[worst] - 0.0001:.4f}")
    assert held.returncode == 0, held.stderr
    table = [line.split() for line in held.stdout.splitlines()[2:]]
    assert {row[0]: float(row[-1]) for row in table} == pytest.approx(expected, abs=5e-5)

    failed = score("--gate", f"{worst}={expected[worst] + 0.001:.4f}")
    assert failed.returncode == 1
    assert f"gate {worst}: agreement {expected[worst]:.4f} is below" in failed.stderr

    # halvomide-fit --score-only on local processes: the same table, --target as the gate.
    local = subprocess.run([console_script("halvomide-fit"), *corpus, "--labels", "--tuning", str(tuning),
                            "--score-only", "--workers", "2", "--target", f"{worst}={expected[worst] + 0.001:.4f}"],
                           capture_output=True, text=True)
    assert (local.returncode, local.stdout) == (1, held.stdout), local.stderr


# ---- halvomide-fit on the cluster ------------------------------------------------------------------

def on_cluster(tuning, truth_labels, out, scheduler):
    """The arguments of the planted run's fit, on the cluster, after the corpus."""
    return [f"--labels={truth_labels}", "--tuning", str(tuning), "-o", str(out / "tuned.xml"),
            "--log", str(out / "log.jsonl"), "--trials", "8", "--quiet", "--scheduler", scheduler]


def assert_same_fit(out, local, done):
    assert done.returncode in (0, 1) and "Traceback" not in done.stderr, done.stderr
    assert (out / "tuned.xml").read_bytes() == (local / "tuned.xml").read_bytes()
    assert (out / "log.jsonl").read_bytes() == (local / "log.jsonl").read_bytes()


def test_a_fit_on_the_cluster_is_the_local_fit(cluster, corpus, tuning, truth_labels, planted_run, tmp_path):
    done = fit(corpus, *on_cluster(tuning, truth_labels, tmp_path, cluster.address))
    assert_same_fit(tmp_path, planted_run[1], done)


def tasks_run_by(client, address):
    return client.run(lambda dask_worker: dask_worker.state.executed_count, workers=[address])[address]


# The slice opened and a batch or two evaluated: of about 15 tasks a worker runs in this fit.
KILL_AFTER_TASKS = 4


def test_a_fit_survives_a_worker_killed_mid_run(cluster, corpus, tuning, truth_labels, planted_run, tmp_path):
    run = subprocess.Popen([sys.executable, "-m", "halvomide.fit.cli", "@corpus.txt",
                            *on_cluster(tuning, truth_labels, tmp_path, cluster.address)],
                           cwd=corpus, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        with Client(cluster.address, timeout=10, set_as_default=False) as client:
            w1 = cluster.worker_addresses()["w1"]
            while tasks_run_by(client, w1) < KILL_AFTER_TASKS:
                assert run.poll() is None, "the fit ended before the worker was killed"
                time.sleep(0.02)
            cluster.kill("w1")
        stdout, stderr = run.communicate(timeout=120)
    finally:
        if run.poll() is None:
            run.kill()
            run.communicate()
    assert_same_fit(tmp_path, planted_run[1], subprocess.CompletedProcess(run.args, run.returncode, stdout, stderr))


@pytest.mark.parametrize("args", [["--gate", "flag=1.5"], ["--gate", "flag=high"], ["--workers", "0"]])
def test_score_refuses_a_bad_command_line(scene_corpus, tuning, args):
    done = subprocess.run([console_script("halvomide-score"), *scene_corpus, "--tuning", str(tuning), *args],
                          capture_output=True, text=True)
    assert done.returncode == 2 and "Traceback" not in done.stderr, done.stderr
