"""The workbench through the binding: explain values as the replay's
--explain shows them, and re-deciding a recording as a replay under the
changed bounds decides."""
import json
import struct
import subprocess

import pytest

import halvomide
from manifest import read
from test_replay_equality import assert_same, replay

SCENES = ("dark_bulb", "backlit_face", "dark_window")


def f32_bits(value):
    return struct.unpack("<I", struct.pack("<f", float(value)))[0]


def replay_explained(tool, manifest, tuning):
    out = subprocess.run([tool("halvomide-replay"), str(manifest), "--tuning", str(tuning), "--format", "jsonl",
                          "--no-summary", "--log-level", "0", "--explain"],
                         check=True, capture_output=True, text=True).stdout
    return [json.loads(l)["explained"] for l in out.splitlines() if l.strip()]


def explained_run(manifest, tuning, library):
    w, h, frames = read(manifest)
    with halvomide.Instance(tuning, w, h, library=library, workbench=True) as inst:
        rows = []
        for image, kw in frames:
            rows.append(inst.run(image, explain=True, **kw).explain)
            inst.run_lls()
            inst.run_flash()
        return rows


@pytest.mark.parametrize("scene", SCENES)
def test_explain_values_are_the_replays_explained_columns(scenes, tool, tuning, library, scene):
    expected = replay_explained(tool, scenes[scene], tuning)
    got = explained_run(scenes[scene], tuning, library)
    assert len(expected) == len(got)
    codes = {}  # an enumeration's name -> the workbench's code, one to one per column
    present = 0
    for i, (want, values) in enumerate(zip(expected, got)):
        assert set(want) == set(values), f"frame {i}"
        for name, value in values.items():
            shown = want[name]
            where = f"{scene} frame {i} {name}"
            if shown is None or value is None:
                assert shown is None and value is None, f"{where}: {shown} vs {value}"
                continue
            present += 1
            if isinstance(shown, str):
                assert value == int(value), where
                assert codes.setdefault((name, shown), value) == value, where
            else:
                # The replay prints %.9g: a float's own value, an integer's digits.
                assert f32_bits(shown) == f32_bits(value) or shown == value, f"{where}: {shown} vs {value}"
    assert present > 0
    names = {}
    for (name, shown), code in codes.items():
        assert names.setdefault((name, code), shown) == shown, f"{name}: code {code} has two names"


def test_explain_needs_a_workbench_instance(tuning, library, scenes):
    w, h, frames = read(scenes["dark_bulb"])
    image, kw = frames[0]
    with halvomide.Instance(tuning, w, h, library=library) as inst:
        with pytest.raises(ValueError, match="workbench=True"):
            inst.run(image, explain=True, **kw)
        with pytest.raises(ValueError, match="workbench=True"):
            inst.redecide([])


def recorded(manifest, tuning, library):
    w, h, frames = read(manifest)
    inst = halvomide.Instance(tuning, w, h, library=library, workbench=True)
    inst.record()
    results = []
    for image, kw in frames:
        r = inst.run(image, **kw)
        inst.run_lls()
        inst.run_flash()
        results.append(r)
    return inst, results


@pytest.mark.parametrize("sets", [["bv_thd_dark=900"], ["dark_narrow=0.5"], ["bv_thd_dark=900", "dark_narrow=0.5"]])
def test_redecide_equals_a_replay_under_the_changed_bounds(scenes, tool, tuning, library, sets):
    moved = False
    for name in SCENES:
        inst, results = recorded(scenes[name], tuning, library)
        with inst:
            decided = inst.redecide(sets)
        set_args = [a for s in sets for a in ("--set", s)]
        out = subprocess.run([tool("halvomide-replay"), str(scenes[name]), "--tuning", str(tuning),
                              "--format", "jsonl", "--no-summary", "--log-level", "0", *set_args],
                             check=True, capture_output=True, text=True).stdout
        expected = [json.loads(l) for l in out.splitlines() if l.strip()]
        # The frame classes are the recording's: re-deciding keeps each frame's path.
        rows = [(r.frame_class, outputs) for r, outputs in zip(results, decided)]
        assert_same(expected, rows, f"{name} {sets}")
        unchanged = replay(tool, scenes[name], tuning)
        moved = moved or any(e != u for e, u in zip(expected, unchanged))
    assert moved, "no change moved an output: the cases show nothing"


def test_redecide_refuses_keys_that_shape_the_measures(scenes, tuning, library):
    inst, _ = recorded(scenes["dark_bulb"], tuning, library)
    with inst:
        with pytest.raises(halvomide.WorkbenchError, match="low_th1"):
            inst.redecide(["avg_img_thd=30", "low_th1=20"])
        with pytest.raises(halvomide.WorkbenchError, match="not KEY=VALUE"):
            inst.redecide("avg_img_thd")
