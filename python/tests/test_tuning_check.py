"""The tuning checker before an instance loads a document: errors raise
TuningError unless allow_bad_tuning=True; warnings are printed once."""
import numpy as np
import pytest

import halvomide

W, H = 32, 24


def frame():
    return np.full(W * H * 3 // 2, 128, np.uint8)


def edited(tuning, tmp_path, old, new, name="bad.xml"):
    text = tuning.read_text()
    assert old in text
    path = tmp_path / name
    path.write_text(text.replace(old, new))
    return path


@pytest.mark.parametrize("what,old,new,finding", [
    ("truncated", None, None, "malformed XML"),
    ("comma decimal", ">0.3</thrd_tripod>", ">0,3</thrd_tripod>", 'text "0,3" is not one number'),
    ("misspelt key", "thrd_tripod", "thrd_tripd", "key thrd_tripod is missing"),
])
def test_bad_document_raises_unless_allowed(tuning, library, tmp_path, capfd, what, old, new, finding):
    if old is None:
        path = tmp_path / "bad.xml"
        path.write_bytes(tuning.read_bytes()[:1997])
    else:
        path = edited(tuning, tmp_path, old, new)
    with pytest.raises(halvomide.TuningError, match=finding) as raised:
        halvomide.Instance(path, W, H, library=library)
    assert all(": error: " in line for line in raised.value.findings)
    capfd.readouterr()
    with halvomide.Instance(path, W, H, library=library, allow_bad_tuning=True) as inst:
        inst.run(frame(), bv=0)
    assert finding in capfd.readouterr().err


def test_sample_draws_nothing_and_a_warning_is_printed_once(tuning, library, tmp_path, capfd):
    with halvomide.Instance(tuning, W, H, library=library):
        pass
    assert "halvomide: " + str(tuning) not in capfd.readouterr().err
    path = edited(tuning, tmp_path, '<add2 type="uint8">0</add2>', '<add2 type="uint8">7</add2>', "warned.xml")
    for _ in range(2):
        with halvomide.Instance(path, W, H, library=library):
            pass
    err = capfd.readouterr().err
    assert err.count("warning: key add2: value 7 has no effect") == 1, err
