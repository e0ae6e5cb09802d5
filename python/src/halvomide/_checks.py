"""Checks of the inputs before any call reaches the library."""
import numbers

import numpy as np

from ._records import HIST_BINS, SENSOR_SAMPLES

INT32_MIN, INT32_MAX = -(2 ** 31), 2 ** 31 - 1


def int32(value, what):
    """A Python or numpy integer within 32 bits (bool and float refused)."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}")
    value = int(value)
    if not INT32_MIN <= value <= INT32_MAX:
        raise ValueError(f"{what} {value} is outside 32-bit range")
    return value


def frame_size(width, height):
    width, height = int32(width, "width"), int32(height, "height")
    if width < 2 or height < 2:
        raise ValueError(f"frame size {width}x{height}: width and height must be at least 2")
    if width % 2 or height % 2:
        raise ValueError(f"frame size {width}x{height}: width and height must be even "
                         "(NV21 has one chroma pair per 2x2 pixels)")
    if width * height * 3 // 2 > INT32_MAX:
        raise ValueError(f"frame size {width}x{height}: too large")
    return width, height


def nv21_frame(frame, width, height):
    """The frame as a contiguous flat uint8 array of width*height*3//2 bytes."""
    if not isinstance(frame, np.ndarray):
        raise TypeError(f"frame must be a numpy uint8 array, not {type(frame).__name__}")
    if frame.ndim == 3 and frame.shape[2] == 3:
        raise ValueError(f"frame has shape {frame.shape}, an image of 3 channels: NV21 is wanted; "
                         "convert a BGR image with halvomide.bgr_to_nv21(image)")
    if frame.dtype != np.uint8:
        raise TypeError(f"frame must have dtype uint8, not {frame.dtype}")
    want = width * height * 3 // 2
    if frame.size != want:
        raise ValueError(f"frame holds {frame.size} bytes; a {width}x{height} NV21 frame has {want}")
    return np.ascontiguousarray(frame).reshape(-1)


def histogram(hist, hist_size, luma, width, height):
    """(256 int32 bins, hist_width, hist_height); counted from `luma` when None."""
    if hist is None:
        if hist_size is not None:
            raise ValueError("hist_size given without hist (a counted histogram covers the frame)")
        counted = np.bincount(luma, minlength=HIST_BINS).astype(np.int32)
        return counted, width, height
    hist = np.asarray(hist)
    if hist.shape != (HIST_BINS,):
        raise ValueError(f"hist must hold {HIST_BINS} bins, not shape {hist.shape}")
    if not np.issubdtype(hist.dtype, np.integer):
        raise TypeError(f"hist must be an integer array, not {hist.dtype}")
    if hist.size and (hist.min() < INT32_MIN or hist.max() > INT32_MAX):
        raise ValueError("hist bins must fit in 32 bits")
    hw, hh = width, height
    if hist_size is not None:
        if len(hist_size) != 2:
            raise ValueError("hist_size must be (width, height)")
        hw, hh = int32(hist_size[0], "hist_size width"), int32(hist_size[1], "hist_size height")
        if hw < 1 or hh < 1 or hw * hh > INT32_MAX:
            raise ValueError("hist_size must be positive and its product fit in 32 bits")
    return np.ascontiguousarray(hist, dtype=np.int32), hw, hh


def _one_face(faces):
    """Whether `faces` is a single face (a dict, or a sequence of numbers)
    rather than a sequence of faces."""
    if isinstance(faces, dict):
        return True
    if isinstance(faces, np.ndarray):
        return faces.ndim == 1 and faces.size > 0
    return isinstance(faces, (tuple, list)) and len(faces) > 0 and all(
        isinstance(v, (numbers.Number, np.generic)) for v in faces)


def faces(faces):
    """(faceNum, first face as (left, top, width, height) or None)."""
    faces = [faces] if _one_face(faces) else list(faces)
    if len(faces) > INT32_MAX:
        raise ValueError("too many faces")
    checked = []
    for f in faces:
        if isinstance(f, dict):
            if set(f) != {"left", "top", "width", "height"}:
                raise ValueError(f"a face dict needs exactly left, top, width, height; got {sorted(f)}")
            f = (f["left"], f["top"], f["width"], f["height"])
        if isinstance(f, (numbers.Number, np.generic)) or len(f) != 4:
            raise ValueError("a face is (left, top, width, height)")
        left, top, w, h = (int32(v, "face " + n) for v, n in zip(f, ("left", "top", "width", "height")))
        if w < 1 or h < 1:
            raise ValueError("face width and height must be positive")
        checked.append((left, top, w, h))
    return len(checked), (checked[0] if checked else None)


def sensor(samples, what):
    """None, or (3 x 128 float32 array as the record carries it, samples per axis)."""
    if samples is None:
        return None
    arr = np.asarray(samples)
    if arr.ndim != 2 or arr.shape[0] != 3:
        raise ValueError(f"{what} must have shape (3, n): axes x, y, z of n samples; got {arr.shape}")
    if not (np.issubdtype(arr.dtype, np.floating) or np.issubdtype(arr.dtype, np.integer)):
        raise TypeError(f"{what} must hold real numbers, not {arr.dtype}")
    n = arr.shape[1]
    if n > SENSOR_SAMPLES:
        raise ValueError(f"{what} holds {n} samples per axis, at most {SENSOR_SAMPLES}")
    # Checked after rounding to single precision: 1e300 is finite in double
    # but infinite as the library reads it.
    with np.errstate(over="ignore"):
        single = arr.astype(np.float64).astype(np.float32)
    if not np.all(np.isfinite(single)):
        raise ValueError(f"{what} holds a sample that is not finite in single precision")
    record = np.zeros((3, SENSOR_SAMPLES), dtype=np.float32)
    record[:, :n] = single
    return record.reshape(-1), n
