"""How the Instance is used: paths, faces, decisions before a run, threads,
the log level, and the README's example from the virtual environment."""
import os
import re
import subprocess
import sys
import threading
from pathlib import Path

import numpy as np
import pytest

import halvomide

W, H = 32, 24
README = Path(__file__).resolve().parents[2] / "README.md"


def frame(value=100):
    return np.full(W * H * 3 // 2, value, dtype=np.uint8)


@pytest.mark.parametrize("kind", ["str", "bytes", "pathlike"])
def test_tuning_path_types(tuning, library, kind):
    path = {"str": str(tuning), "bytes": os.fsencode(tuning), "pathlike": Path(tuning)}[kind]
    with halvomide.Instance(path, W, H, library=library) as inst:
        assert inst.run(frame(), bv=0).index == 0


def test_tuning_that_is_no_path_is_a_type_error(library):
    with pytest.raises(TypeError):
        halvomide.Instance(123, W, H, library=library)


@pytest.mark.parametrize("one", [(4, 6, 10, 12), [4, 6, 10, 12], np.array([4, 6, 10, 12]),
                                 {"left": 4, "top": 6, "width": 10, "height": 12}],
                         ids=["tuple", "list", "array", "dict"])
def test_one_face_given_alone(tuning, library, one):
    """A face given alone is the one face of a list of one."""
    with halvomide.Instance(tuning, W, H, library=library) as alone, \
            halvomide.Instance(tuning, W, H, library=library) as listed:
        for i in range(6):
            a = alone.run(frame(60 + 10 * i), bv=300, faces=one)
            b = listed.run(frame(60 + 10 * i), bv=300, faces=[(4, 6, 10, 12)])
            assert a == b


@pytest.mark.parametrize("call", ["run_lls", "run_flash"])
def test_decision_before_any_run_needs_bv(tuning, library, call):
    """Before a run the record is empty: without bv the decision is refused;
    with bv it is the decision of that bv."""
    with halvomide.Instance(tuning, W, H, library=library) as fresh, \
            halvomide.Instance(tuning, W, H, library=library) as ran:
        with pytest.raises(RuntimeError, match="before any run"):
            getattr(fresh, call)()
        ran.run(frame(), bv=20)
        assert getattr(fresh, call)(bv=20) == getattr(ran, call)()


def test_threads_sharing_an_instance_take_turns(tuning, library):
    """Every run of two threads on one instance gets an index of its own, and
    the results are those of the same frames run one after the other."""
    per_thread = 150
    with halvomide.Instance(tuning, W, H, library=library) as shared:
        results = []
        start = threading.Barrier(2)

        def work():
            start.wait()
            for _ in range(per_thread):
                results.append(shared.run(frame(), bv=300))
                shared.run_lls()
                shared.run_flash()

        threads = [threading.Thread(target=work) for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert sorted(r.index for r in results) == list(range(2 * per_thread))
    with halvomide.Instance(tuning, W, H, library=library) as alone:
        expected = [alone.run(frame(), bv=300) for _ in range(2 * per_thread)]
    assert sorted(results, key=lambda r: r.index) == expected


def _stderr_of_a_run(tuning, library, capfd, **level):
    capfd.readouterr()
    with halvomide.Instance(tuning, W, H, library=library, **level) as inst:
        inst.run(frame(), bv=300)
    return capfd.readouterr().err


def test_log_level(tuning, library, capfd, monkeypatch):
    monkeypatch.delenv("HALVOMIDE_LOG_FILTER", raising=False)
    monkeypatch.delenv("HALVOMIDE_PROPERTIES", raising=False)
    assert _stderr_of_a_run(tuning, library, capfd, log_level=0) == ""
    debug = _stderr_of_a_run(tuning, library, capfd, log_level=5)
    assert "D/halvomide: frame_id:0" in debug and "D/qelt_xml: qelt_xml_init enter" in debug
    errors_only = _stderr_of_a_run(tuning, library, capfd, log_level=2)
    assert "I/halvomide" not in errors_only and "qelt_xml" not in errors_only
    # The environment is the caller's again after init.
    assert "HALVOMIDE_LOG_FILTER" not in os.environ and "HALVOMIDE_PROPERTIES" not in os.environ
    with pytest.raises(ValueError):
        halvomide.Instance(tuning, W, H, library=library, log_level=-1)


def test_readme_example_runs_from_the_virtual_environment(prefix, tmp_path):
    """The README's Python example, with the install prefix it names replaced
    by the tests' one and no HALVOMIDE_LIBRARY, in this interpreter."""
    text = README.read_text()
    block = re.search(r"```python\n(.*?)```", text[text.index("## Installing"):], re.S).group(1)
    assert "/opt/halvomide" in block
    code = "import numpy as np\nbgr = np.zeros((120, 160, 3), np.uint8)\n" + block.replace("/opt/halvomide", str(prefix))
    env = {k: v for k, v in os.environ.items() if k not in ("HALVOMIDE_LIBRARY", "LD_LIBRARY_PATH")}
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert "analysed" in done.stdout or "warm-up" in done.stdout
