"""The binding decides what the replay tool decides, bit for bit."""
import json
import math
import struct
import subprocess
from pathlib import Path

import numpy as np
import pytest

import halvomide
from manifest import read

FLOATS = {"backlit_face_confidence", "prop_dark", "prop_bright", "solid_ratio", "diff_ratio",
          "high_dynamic_case", "dark_or_light_case"}


def bits(value):
    """A single-precision value as its 32 bits; the replay prints %.9g, which
    round-trips every float."""
    if isinstance(value, str):  # "nan", "inf", "-inf"
        value = float(value)
    return struct.unpack("<I", struct.pack("<f", value))[0]


def replay(tool, manifest, tuning):
    out = subprocess.run([tool("halvomide-replay"), str(manifest), "--tuning", str(tuning),
                          "--format", "jsonl", "--no-summary", "--log-level", "0"],
                         check=True, capture_output=True, text=True).stdout
    return [json.loads(l) for l in out.splitlines() if l.strip()]


def binding(manifest, tuning, library):
    w, h, frames = read(manifest)
    rows = []
    with halvomide.Instance(tuning, w, h, library=library) as inst:
        results = []
        for image, kw in frames:
            r = inst.run(image, **kw)
            outputs = dict(r.outputs)
            outputs["LLS_ready_flag"] = inst.run_lls()
            outputs["flash"] = inst.run_flash()
            results.append((r, outputs))
        # Classes are read at the end: a frame's class can be settled by the next.
        for r, outputs in results:
            rows.append((r.frame_class, outputs))
    return rows


def assert_same(expected, got, where):
    assert len(expected) == len(got), where
    for i, (e, (cls, outputs)) in enumerate(zip(expected, got)):
        assert e["class"] == cls, f"{where} frame {i}"
        for name, value in outputs.items():
            want = e[name]
            if want is None or value is None:
                assert want is None and value is None, f"{where} frame {i} {name}: {want} vs {value}"
            elif name in FLOATS:
                assert bits(want) == bits(value), f"{where} frame {i} {name}: {want} vs {value}"
            else:
                assert want == value, f"{where} frame {i} {name}"
        assert set(outputs) | {"frame", "class", "source", "bv", "light_value", "LLS_cap_flag",
                               "faceNum", "gyro_num", "acc_num"} == set(e), where


def test_every_synthetic_scene(scenes, tool, tuning, library):
    classes = set()
    for name, manifest in scenes.items():
        expected = replay(tool, manifest, tuning)
        got = binding(manifest, tuning, library)
        assert_same(expected, got, name)
        classes |= {cls for cls, _ in got}
    assert classes == {"warm-up", "skipped", "analysed"}


def test_dumped_histograms_and_their_size(tool, tuning, library, tmp_path):
    """Frames with their own histograms counted over another size."""
    rng = np.random.default_rng(7)
    w, h = 64, 48
    lines = [json.dumps({"width": w, "height": h})]
    for i in range(8):
        frame = rng.integers(0, 256, w * h * 3 // 2, dtype=np.uint8)
        frame[: w * h] //= (i % 3) + 1
        frame.tofile(tmp_path / f"f{i}.nv21")
        hist = np.bincount(frame[: w * h], minlength=256).astype("<i4") * 4
        hist.tofile(tmp_path / f"h{i}.bin")
        lines.append(json.dumps({"image": f"f{i}.nv21", "hist": f"h{i}.bin", "hist_size": [2 * w, 2 * h],
                                 "bv": 100 * i, "faces": [{"left": 8, "top": 6, "width": 20, "height": 24}]}))
    manifest = tmp_path / "manifest.jsonl"
    manifest.write_text("\n".join(lines) + "\n")
    expected = replay(tool, manifest, tuning)
    got = binding(manifest, tuning, library)
    assert_same(expected, got, "dumps")
    assert any(cls == "analysed" for cls, _ in got)
    assert any(not math.isclose(o["prop_dark"] or 0, 0) for cls, o in got if cls == "analysed")


def test_missing_histogram_is_counted_from_the_y_plane(scenes, tuning, library):
    w, h, frames = read(scenes["dark_bulb"])
    with halvomide.Instance(tuning, w, h, library=library) as a, \
            halvomide.Instance(tuning, w, h, library=library) as b:
        for image, kw in frames[:8]:
            counted = np.bincount(image[: w * h], minlength=256).astype(np.int32)
            assert a.run(image, **kw) == b.run(image, hist=counted, **kw)
