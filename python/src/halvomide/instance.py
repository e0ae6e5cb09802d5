"""An instance of the library and its per-frame calls."""
import ctypes
import os
import threading
from dataclasses import dataclass, field
from typing import Optional

import numpy as np

from . import _checks, _library, _log_level, _tuning_check, _workbench
from ._closing import Closing
from ._outputs import ANALYSED, FRAME_CLASS_RULE, OUTPUTS, SKIPPED, WARM_UP
from ._records import OUTPUT_FIELDS, FaceRecord, InitParam, SceneParam, f32

# Values no call writes: an output still holding its sentinel after a call
# was not written by it. The words are the replay tool's, so both tell the
# frame classes alike.
INT_SENTINEL = -(2 ** 31)
FLOAT_SENTINEL_BITS = 0x7FC5A5A5  # a quiet NaN with a payload of its own
_MARKER_TAG = 0x4C504552

_KINDS = dict(OUTPUT_FIELDS)
# The outputs of halvoramide_run: all but those of the two decision calls.
_RUN_OUTPUTS = tuple(name for name, _word, _unit, _kind, stage in OUTPUTS if stage not in ("lls", "flash"))


class HalvomideError(RuntimeError):
    """A library call that did not return 0."""

    def __init__(self, function, status):
        meaning = {1: "null handle", -1: "failure"}.get(status, "unknown status")
        super().__init__(f"{function} returned {status} ({meaning})")
        self.function = function
        self.status = status


@dataclass
class FrameResult:
    """The outputs of one halvoramide_run call.

    `frame_class` is "warm-up", "skipped" or "analysed"; an output the call
    did not write is None (a warm-up frame writes none). `index` counts the
    instance's run calls from 0. `explain` is the frame's explain values by
    name (None where the frame has none) when the run asked for them."""
    index: int
    frame_class: str
    outputs: dict = field(default_factory=dict)
    explain: Optional[dict] = None

    def __getitem__(self, name):
        return self.outputs[name]


def _word(rec, name):
    """The 32 bits of output `name` as an unsigned integer."""
    return ctypes.c_uint32.from_buffer(rec, getattr(SceneParam, name).offset).value


def _output(rec, name):
    """Output `name` of `rec`, None when it still holds its sentinel."""
    sentinel = FLOAT_SENTINEL_BITS if _KINDS[name] is f32 else INT_SENTINEL & 0xFFFFFFFF
    return getattr(rec, name) if _word(rec, name) != sentinel else None


def _marker(index):
    """Six words that tell this frame's out_reserved from any other's."""
    i = index & 0xFFFFFFFF
    words = (_MARKER_TAG, i, ~i, _MARKER_TAG ^ i, i * 2654435761, ~_MARKER_TAG)
    return [(w & 0xFFFFFFFF) - (1 << 32) if w & 0x80000000 else w & 0xFFFFFFFF for w in words]


class Instance(Closing):
    """One library instance for frames of `width` x `height`.

        with Instance("sample.xml", 160, 120) as inst:
            result = inst.run(frame, bv=600)
            lls = inst.run_lls()
            flash = inst.run_flash()

    `tuning` is a str, bytes or os.PathLike path. `library` names the shared
    library (see halvomide.load_library for the places looked at otherwise).
    The tuning checker (halvomide-tune) runs on the document first: its
    errors raise TuningError unless allow_bad_tuning=True, its warnings go to
    stderr once. `log_level` (0 silent, 2 errors, 4 info, 5 debug) is the
    library's level from this init on; it is one level for the whole
    process. The calls of one instance are serialised: threads sharing it
    take turns.

    workbench=True runs every frame also through the workbench library found
    beside the shared library (its three calls on a copy of the record, with
    the frame's own bv and lls_cap), for run(..., explain=True), record() and
    redecide()."""

    def __init__(self, tuning, width, height, *, library=None, log_level=None, allow_bad_tuning=False,
                 workbench=False):
        self._handle = ctypes.c_void_p()
        self._lock = threading.Lock()
        self.width, self.height = _checks.frame_size(width, height)
        level = _log_level.checked(log_level)
        tuning = os.fspath(tuning)  # TypeError for what is not a path
        if not os.path.isfile(tuning) or not os.access(tuning, os.R_OK):
            raise FileNotFoundError(f"{os.fsdecode(tuning)}: no readable tuning document")
        self._lib = _library.load(library)
        _tuning_check.check(os.fsdecode(tuning), self._lib._name, allow_bad_tuning)
        self._tuning = os.fsencode(tuning)
        params = InitParam(xml_location=self._tuning, img_width=self.width, img_height=self.height)
        with _log_level.for_init(level):
            status = self._lib.halvoramide_init(ctypes.byref(self._handle), ctypes.byref(params))
        if status != 0 or not self._handle:
            raise HalvomideError("halvoramide_init", status)
        self._bench = _workbench.Bench(self._lib._name, self._tuning, self.width, self.height) if workbench else None
        self._record = SceneParam()
        self._keep = ()  # the arrays the record points into
        self._count = 0
        self._running = False  # a frame was seen analysed or skipped

    @property
    def frame_bytes(self):
        return self.width * self.height * 3 // 2

    def close(self):
        with self._lock:
            self._close()

    def _close(self):
        if getattr(self, "_bench", None) is not None:
            self._bench.close()
        if self._handle:
            status = self._lib.halvoramide_deinit(ctypes.byref(self._handle))
            self._handle = ctypes.c_void_p()
            if status != 0:
                raise HalvomideError("halvoramide_deinit", status)

    def _live(self):
        if not self._handle:
            raise ValueError("the instance is closed")

    def run(self, frame, *, bv, light_value=0, faces=(), gyro=None, acc=None,
            hist=None, hist_size=None, lls_cap=0, explain=False) -> FrameResult:
        """Analyses one NV21 frame (halvoramide_run).

        gyro and acc: None or (3, n) samples (axes x, y, z; n <= 128) that
        arrived since the previous frame. hist: 256 bins, or None to count
        them from the Y plane (hist_size, (width, height), only with hist).
        faces: (left, top, width, height) tuples or dicts, or one such face;
        the first is used. explain=True (a workbench instance only) adds the
        frame's explain values."""
        if explain and getattr(self, "_bench", None) is None:
            raise ValueError("explain=True needs Instance(..., workbench=True)")
        with self._lock:
            result = self._run(frame, bv, light_value, faces, gyro, acc, hist, hist_size, lls_cap)
            if explain:
                result.explain = self._bench.explain()
            return result

    def _run(self, frame, bv, light_value, faces, gyro, acc, hist, hist_size, lls_cap):
        self._live()
        image = _checks.nv21_frame(frame, self.width, self.height)
        bv = _checks.int32(bv, "bv")
        light_value = _checks.int32(light_value, "light_value")
        lls_cap = _checks.int32(lls_cap, "lls_cap")
        luma = image[: self.width * self.height]
        bins, hist_w, hist_h = _checks.histogram(hist, hist_size, luma, self.width, self.height)
        face_num, first = _checks.faces(faces)
        gyro_in = _checks.sensor(gyro, "gyro")
        acc_in = _checks.sensor(acc, "acc")

        face = FaceRecord(faceNum=face_num)
        if first is not None:
            face.face_left, face.face_top, face.face_width, face.face_height = first
        rec = SceneParam()
        rec.image = image.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8))
        rec.y_hist = bins.ctypes.data_as(ctypes.POINTER(ctypes.c_int32))
        rec.hist_width, rec.hist_height = hist_w, hist_h
        rec.img_width, rec.img_height = self.width, self.height
        rec.bv, rec.light_value, rec.LLS_cap_flag = bv, light_value, lls_cap
        rec.face_info = ctypes.pointer(face)
        keep = [image, bins, face]
        for arr, data, num in ((gyro_in, "gyro_data", "gyro_num"), (acc_in, "acc_data", "acc_num")):
            if arr is not None:
                setattr(rec, data, arr[0].ctypes.data_as(ctypes.POINTER(f32)))
                setattr(rec, num, arr[1])
                keep.append(arr[0])
        self._set_sentinels(rec)
        index = self._count
        rec.out_reserved[:] = _marker(index)

        if self._bench is not None:
            self._bench.run(rec)
        status = self._lib.halvoramide_run(self._handle, ctypes.byref(rec))
        if status != 0:
            raise HalvomideError("halvoramide_run", status)
        self._record, self._keep = rec, tuple(keep)
        self._count += 1
        return self._classify(rec, index)

    def run_lls(self, *, bv=None, lls_cap=None) -> int:
        """The low-light-shot decision on the last run's record
        (halvoramide_run_LLS); returns LLS_ready_flag. bv and lls_cap replace
        the record's for this and later decisions. Before the first run, bv
        must be given (lls_cap is then 0 unless given)."""
        return self._decision("halvoramide_run_LLS", "LLS_ready_flag", bv, lls_cap)

    def run_flash(self, *, bv=None, lls_cap=None) -> int:
        """The flash decision on the last run's record (halvoramide_run_flash);
        returns flash. Before the first run, bv must be given."""
        return self._decision("halvoramide_run_flash", "flash", bv, lls_cap)

    def _decision(self, function, output, bv, lls_cap):
        with self._lock:
            return self._decide(function, output, bv, lls_cap)

    def _decide(self, function, output, bv, lls_cap):
        self._live()
        if self._count == 0 and bv is None:
            raise RuntimeError(f"{function} before any run decides from an empty record (bv 0): "
                               "call run first, or give bv")
        rec = self._record
        if bv is not None:
            rec.bv = _checks.int32(bv, "bv")
        if lls_cap is not None:
            rec.LLS_cap_flag = _checks.int32(lls_cap, "lls_cap")
        status = getattr(self._lib, function)(self._handle, ctypes.byref(rec))
        if status != 0:
            raise HalvomideError(function, status)
        return int(getattr(rec, output))

    def _needs_bench(self, what):
        self._live()
        if self._bench is None:
            raise ValueError(f"{what} needs Instance(..., workbench=True)")

    def record(self):
        """Starts recording the measures of the frames run from now on (a
        workbench instance only), dropping any earlier recording."""
        with self._lock:
            self._needs_bench("record()")
            self._bench.record()

    def redecide(self, sets=()) -> list:
        """The recorded frames decided again under "KEY=VALUE" changes of
        bounds keys (as halvomide-replay --set takes them), without the
        pixels: per frame a dict of every output (the decision calls' too),
        None where the calls write none. Raises the workbench's error, naming
        the keys, when a change would change what was measured."""
        if isinstance(sets, str):
            sets = [sets]
        with self._lock:
            self._needs_bench("redecide()")
            records = (SceneParam * self._bench.recorded())()
            for rec in records:
                self._set_sentinels(rec)
                rec.img_width, rec.img_height = self.width, self.height
            self._bench.redecide(list(sets), records)
            return [self._written(rec) for rec in records]

    @staticmethod
    def _written(rec):
        return {name: _output(rec, name) for name, _kind in OUTPUT_FIELDS}

    @staticmethod
    def _set_sentinels(rec):
        for name, kind in OUTPUT_FIELDS:
            if kind is f32:
                ctypes.c_uint32.from_buffer(rec, getattr(SceneParam, name).offset).value = FLOAT_SENTINEL_BITS
            else:
                setattr(rec, name, INT_SENTINEL)

    def _classify(self, rec, index):
        outputs = {name: _output(rec, name) for name in _RUN_OUTPUTS}
        # The replay tool's rule, generated into _outputs.py (docs/tools.md).
        marker_kept = list(rec.out_reserved) == _marker(index)
        run_wrote = any(v is not None for v in outputs.values())
        cls = FRAME_CLASS_RULE[(marker_kept, run_wrote, self._running)]
        self._running = self._running or cls != WARM_UP
        return FrameResult(index, cls, outputs)
