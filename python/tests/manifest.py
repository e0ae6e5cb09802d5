"""Reads the replay tool's JSON Lines manifests into the binding's arguments."""
import json
from pathlib import Path

import numpy as np


def read(path):
    """(width, height, [(frame array, run keyword arguments)]) of a manifest."""
    path = Path(path)
    lines = [json.loads(l) for l in path.read_text().splitlines() if l.strip()]
    header, frames = lines[0], lines[1:]
    w, h = header["width"], header["height"]
    size = w * h * 3 // 2
    stream = np.fromfile(path.parent / header["stream"], dtype=np.uint8) if "stream" in header else None
    out = []
    for f in frames:
        if "index" in f:
            image = stream[f["index"] * size:(f["index"] + 1) * size]
        else:
            image = np.fromfile(path.parent / f["image"], dtype=np.uint8)
        kw = {"bv": f["bv"], "light_value": f.get("light_value", 0), "lls_cap": f.get("LLS_cap_flag", 0),
              "faces": [(x["left"], x["top"], x["width"], x["height"]) for x in f.get("faces", [])]}
        for key in ("gyro", "acc"):
            if f.get(key) is not None:
                kw[key] = np.array(f[key], dtype=np.float64).reshape(3, -1)
        if "hist" in f:
            kw["hist"] = np.fromfile(path.parent / f["hist"], dtype="<i4")
            if "hist_size" in f:
                kw["hist_size"] = tuple(f["hist_size"])
        out.append((image, kw))
    return w, h, out
