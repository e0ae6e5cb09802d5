"""halvomide.fit.Shard over fit-serve processes of the installed tool."""
import os
from pathlib import Path

import pytest

from halvomide.fit import FitError, Shard, find_tool


@pytest.fixture(scope="module")
def replay(tool):
    path = Path(tool("halvomide-replay"))
    if not (path.is_file() and os.access(path, os.X_OK)):
        pytest.skip(f"{path} is not installed")
    return path


@pytest.fixture(scope="module")
def clips(scenes):
    return [str(scenes[name]) for name in sorted(scenes)]


def test_the_tool_is_found_under_the_prefix(replay, monkeypatch, prefix):
    monkeypatch.setenv("HALVOMIDE_PREFIX", str(prefix))
    assert find_tool("halvomide-replay") == replay


def test_the_slices_cover_the_corpus_once_and_score_their_own_clips(replay, clips, tuning):
    names = []
    for k in (1, 2, 3):
        with Shard(clips, tuning, shard=(k, 3), replay=replay) as s:
            assert s.keys and s.labelled_outputs
            [result] = s.evaluate([{"thrd_tripod": "3"}], verify=True)
            assert result["path"] == "redecide" and not result["stopped"]
            assert [c["name"] for c in result["clips"]] == [c["name"] for c in s.clips]
            names += [c["name"] for c in s.clips]
    assert names == clips


def test_a_shapes_candidate_replays_and_the_next_bounds_one_redecides(replay, clips, tuning):
    with Shard(clips[:3], tuning, replay=replay, jobs=1) as s:
        paths = [r["path"] for r in s.evaluate([{"diff_thrd": "35"}, {"diff_thrd": "35", "thrd_tripod": "2"}])]
        assert paths == ["replay", "redecide"]
        values = s.cuts("thrd_tripod", {})
        assert values == sorted(values) and len(values) > 1


def test_an_error_reply_raises_and_the_shard_goes_on(replay, clips, tuning):
    with Shard(clips[:2], tuning, replay=replay) as s:
        with pytest.raises(FitError, match="no_such_key"):
            s.evaluate([{"no_such_key": "1"}])
        with pytest.raises(FitError, match="version_major"):
            s.cuts("version_major", {})
        assert len(s.evaluate([{}])) == 1


def test_a_dead_process_raises(replay, clips, tuning):
    s = Shard(clips[:1], tuning, replay=replay)
    s._proc.kill()
    with pytest.raises(FitError, match="ended"):
        s.evaluate([{}])
    s.close()


def test_a_startup_failure_raises_with_the_tool_message(replay, tmp_path, tuning):
    with pytest.raises(FitError, match="missing.jsonl"):
        Shard([str(tmp_path / "missing.jsonl")], tuning, replay=replay)


def test_shards_work_at_once_with_one_request_each(replay, clips, tuning):
    candidates = [{"thrd_tripod": "2"}, {"diff_thrd": "35"}]
    with Shard(clips, tuning, shard=(1, 2), replay=replay) as a, Shard(clips, tuning, shard=(2, 2), replay=replay) as b:
        a.begin_evaluate(candidates)
        b.begin_evaluate(candidates)
        with pytest.raises(FitError, match="not answered"):
            a.begin_evaluate(candidates)
        together = a.end_evaluate() + b.end_evaluate()
        one_by_one = a.evaluate(candidates) + b.evaluate(candidates)
        # The same scores; the path depends on the recording the shard holds.
        assert [r["clips"] for r in together] == [r["clips"] for r in one_by_one]


def test_a_label_file_adds_to_the_labels_beside_the_inputs(replay, scenes, tuning, tmp_path):
    clip = str(scenes["tripod_object"])
    labels = tmp_path / "labels.csv"
    labels.write_text(f"clip,first,last,output,value\n{clip},,,flag,99\n")
    with Shard([clip], tuning, replay=replay) as beside, Shard([clip], tuning, labels=labels, replay=replay) as both:
        assert "flag" not in beside.labelled_outputs
        assert "flag" in both.labelled_outputs
        [result] = both.evaluate([{}])
        assert result["clips"][0]["outputs"]["flag"]["agreeing"] == 0
