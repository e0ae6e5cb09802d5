#!/usr/bin/env python3
"""Runs libQelthalvomide on every frame of a video and plots its decisions.

    python3 video_decisions.py VIDEO --tuning sample.xml [--plot decisions.png]

Frames are read with OpenCV, faces found with a Haar cascade of Debian's
opencv-data, each frame turned into NV21 and handed to the library with the
faces, and the decisions of every frame printed and plotted over time with
matplotlib. OpenCV and matplotlib are needed by this example only (Debian:
python3-opencv, python3-matplotlib, opencv-data).

A video carries no exposure brightness value, so unless --bv fixes one, BV
is taken from the frame's mean luma scaled to the sample tuning's scale
(0 black to 1000 sunlight). Nor does it carry sensor samples: none are given, so stability and posture
write nothing, unless --resting-phone gives every frame 8 accelerometer
samples of a phone held upright and still (0, 9.81, 0 m/s^2).
"""
import argparse
import sys

import numpy as np

import halvomide

CASCADE = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml"
PLOTTED = ("flag", "face", "solid_color", "Dark_light", "dark_bulb", "local_movement_flag",
           "in_out_flag", "LLS_ready_flag", "flash")


def find_faces(cv2, cascade, bgr):
    """(left, top, width, height) of each face, largest first."""
    gray = cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY)
    found = cascade.detectMultiScale(gray, scaleFactor=1.1, minNeighbors=4, minSize=(16, 16))
    return sorted((tuple(int(v) for v in f) for f in found), key=lambda f: -f[2] * f[3])


RESTING_ACC = np.array([[0.0] * 8, [9.81] * 8, [0.0] * 8])


def decisions(video, tuning, bv=None, library=None, cascade_path=CASCADE, acc=None):
    """[(frame index, bv, faces, FrameResult, LLS_ready_flag, flash)] of every frame."""
    import cv2

    cascade = cv2.CascadeClassifier(cascade_path)
    if cascade.empty():
        raise SystemExit(f"cannot load the face cascade {cascade_path} (Debian: opencv-data)")
    cap = cv2.VideoCapture(video)
    if not cap.isOpened():
        raise SystemExit(f"cannot open the video {video}")
    rows, inst = [], None
    try:
        while True:
            ok, bgr = cap.read()
            if not ok:
                break
            bgr = bgr[: bgr.shape[0] // 2 * 2, : bgr.shape[1] // 2 * 2]  # NV21 needs even sides
            if inst is None:
                inst = halvomide.Instance(tuning, bgr.shape[1], bgr.shape[0], library=library)
            frame = halvomide.bgr_to_nv21(bgr)
            faces = find_faces(cv2, cascade, bgr)
            frame_bv = bv if bv is not None else int(frame[: bgr.shape[0] * bgr.shape[1]].mean() * 1000 / 255)
            result = inst.run(frame, bv=frame_bv, faces=faces, acc=acc)
            rows.append((result.index, frame_bv, faces, result, inst.run_lls(), inst.run_flash()))
    finally:
        cap.release()
        if inst is not None:
            inst.close()
    return rows


def print_table(rows, limit):
    cols = ("flag", "face", "solid_color", "color_location", "Dark_light", "dark_bulb",
            "local_movement_flag", "phone_posture", "in_out_flag")
    short = ("flag", "face", "solid", "hue", "Dlight", "bulb", "move", "post", "inout")
    print(f"{'frame':>5} {'class':<8} {'bv':>4} {'faces':>5} " + " ".join(f"{c:>6}" for c in short)
          + f" {'LLS':>3} {'flash':>5}")
    for index, bv, faces, r, lls, flash in rows[:limit]:
        vals = ("-" if r.outputs[c] is None else str(r.outputs[c]) for c in cols)
        print(f"{index:>5} {r.frame_class:<8} {bv:>4} {len(faces):>5} " + " ".join(f"{v:>6}" for v in vals)
              + f" {lls:>3} {flash:>5}")


def plot(rows, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    index = [r[0] for r in rows]
    fig, axes = plt.subplots(len(PLOTTED) + 1, 1, sharex=True, figsize=(9, 1.2 * (len(PLOTTED) + 1)))
    axes[0].plot(index, [r[1] for r in rows], drawstyle="steps-post")
    axes[0].set_ylabel("bv", rotation=0, ha="right")
    for ax, name in zip(axes[1:], PLOTTED):
        values = []
        for _, _, _, r, lls, flash in rows:
            v = {"LLS_ready_flag": lls, "flash": flash}.get(name, r.outputs.get(name))
            values.append(np.nan if v is None else v)
        ax.plot(index, values, drawstyle="steps-post")
        ax.set_ylabel(name, rotation=0, ha="right")
    axes[-1].set_xlabel("frame")
    fig.tight_layout()
    fig.savefig(path)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("video")
    ap.add_argument("--tuning", required=True, help="tuning XML document")
    ap.add_argument("--bv", type=int, help="one BV for every frame (default: from the mean luma)")
    ap.add_argument("--library", help="path of libQelthalvomide.so (default: see halvomide.load_library)")
    ap.add_argument("--cascade", default=CASCADE, help="OpenCV face cascade")
    ap.add_argument("--resting-phone", action="store_true",
                    help="accelerometer samples of an upright phone at rest on every frame")
    ap.add_argument("--plot", help="write the decisions over time into this image")
    ap.add_argument("--rows", type=int, default=12, help="frames printed (default 12)")
    args = ap.parse_args(argv)
    rows = decisions(args.video, args.tuning, args.bv, args.library, args.cascade,
                     RESTING_ACC if args.resting_phone else None)
    if not rows:
        raise SystemExit(f"{args.video}: no frame read")
    print_table(rows, args.rows)
    counts = {c: sum(r[3].frame_class == c for r in rows) for c in (halvomide.ANALYSED, halvomide.SKIPPED,
                                                                    halvomide.WARM_UP)}
    print(f"{len(rows)} frames: " + ", ".join(f"{n} {c}" for c, n in counts.items()))
    if args.plot:
        plot(rows, args.plot)
        print(f"plot written to {args.plot}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
