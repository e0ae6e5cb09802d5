#!/usr/bin/env python3
"""Writes a short synthetic video for video_decisions.py (needs OpenCV):

    python3 make_demo_video.py demo.avi [--frames 48]

A blue wall that a bright square crosses, the room darkening in the second
half; 160x120 at 10 frames per second, MJPG in an AVI file.
"""
import argparse

import numpy as np


def main():
    import cv2

    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--frames", type=int, default=48)
    args = ap.parse_args()
    w, h = 160, 120
    out = cv2.VideoWriter(args.out, cv2.VideoWriter_fourcc(*"MJPG"), 10.0, (w, h))
    if not out.isOpened():
        raise SystemExit(f"cannot write {args.out}")
    rng = np.random.default_rng(1)
    for i in range(args.frames):
        light = 1.0 if i < args.frames // 2 else max(0.08, 1.0 - (i - args.frames // 2) * 0.08)
        img = np.empty((h, w, 3), np.float64)
        img[...] = (200, 80, 40)  # BGR: a blue wall
        img += rng.normal(0, 2, img.shape)
        x = 10 + (i * 4) % (w - 30)
        img[50:70, x:x + 20] = 250  # a bright square crossing
        out.write(np.clip(img * light, 0, 255).astype(np.uint8))
    out.release()
    print(f"{args.frames} frames written to {args.out}")


if __name__ == "__main__":
    main()
