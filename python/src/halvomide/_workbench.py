"""The workbench library beside the product library: explain values by name,
recording a clip's measures and re-deciding them under changed bounds."""
import ctypes
from pathlib import Path

from ._records import SceneParam

NAME = "libhalvomide_workbench.so"

_loaded = {}


def path_beside(product):
    """The workbench's path in the product library's directory (the dynamic
    linker's search when the product library was found by name)."""
    p = Path(product)
    return str(p.parent / NAME) if p.parent != Path(".") else NAME


def load(product):
    """The workbench beside the product library `product`, declared.

    Raises OSError naming the path when it cannot be loaded."""
    key = path_beside(product)
    if key in _loaded:
        return _loaded[key]
    try:
        lib = ctypes.CDLL(key)
    except OSError as e:
        raise OSError(f"the workbench library is not beside {product}: {e}") from e
    vp, rec, i32, err = ctypes.c_void_p, ctypes.POINTER(SceneParam), ctypes.c_int32, ctypes.c_char_p
    for name, res, args in (
            ("halvo_workbench_create", vp, [ctypes.c_char_p, i32, i32, err, ctypes.c_size_t]),
            ("halvo_workbench_release", None, [vp]),
            ("halvo_workbench_run", i32, [vp, rec]),
            ("halvo_workbench_frame_path", i32, [vp]),
            ("halvo_workbench_silence", None, []),
            ("halvo_workbench_explain_count", i32, []),
            ("halvo_workbench_explain_name", ctypes.c_char_p, [i32]),
            ("halvo_workbench_explain", i32, [vp, ctypes.POINTER(ctypes.c_double),
                                              ctypes.POINTER(ctypes.c_uint8), i32]),
            ("halvo_workbench_record", None, [vp]),
            ("halvo_workbench_recorded", i32, [vp]),
            ("halvo_workbench_redecide", i32, [vp, ctypes.POINTER(ctypes.c_char_p), i32, rec, i32, err,
                                               ctypes.c_size_t])):
        fn = getattr(lib, name)
        fn.restype, fn.argtypes = res, args
    _loaded[key] = lib
    return lib


class WorkbenchError(RuntimeError):
    """A workbench call refused, with its reason."""


class Bench:
    """A workbench instance that runs every frame the product instance runs."""

    def __init__(self, product, tuning, width, height):
        self._lib = load(product)
        # The product library's lines are the log; this copy logs nothing.
        self._lib.halvo_workbench_silence()
        error = ctypes.create_string_buffer(512)
        self._wb = self._lib.halvo_workbench_create(tuning, width, height, error, len(error))
        if not self._wb:
            raise WorkbenchError(error.value.decode(errors="replace"))
        n = self._lib.halvo_workbench_explain_count()
        self.names = tuple(self._lib.halvo_workbench_explain_name(i).decode() for i in range(n))

    def close(self):
        if self._wb:
            self._lib.halvo_workbench_release(self._wb)
            self._wb = None

    def run(self, rec):
        """The three calls on a copy of `rec`; the copy, its outputs written."""
        twin = SceneParam.from_buffer_copy(rec)
        status = self._lib.halvo_workbench_run(self._wb, ctypes.byref(twin))
        if status != 0:
            raise WorkbenchError(f"halvo_workbench_run returned {status}")
        return twin

    def explain(self):
        """{name: value} of the last frame, None where it has no value."""
        n = len(self.names)
        values = (ctypes.c_double * n)()
        present = (ctypes.c_uint8 * n)()
        self._lib.halvo_workbench_explain(self._wb, values, present, n)
        return {name: (values[i] if present[i] else None) for i, name in enumerate(self.names)}

    def record(self):
        self._lib.halvo_workbench_record(self._wb)

    def recorded(self):
        return self._lib.halvo_workbench_recorded(self._wb)

    def redecide(self, sets, records):
        """Writes the decisions under `sets` ("KEY=VALUE" strings) into
        `records` (a ctypes array of one SceneParam per recorded frame)."""
        encoded = [s.encode() for s in sets]
        args = (ctypes.c_char_p * max(len(encoded), 1))(*encoded)
        error = ctypes.create_string_buffer(1024)
        status = self._lib.halvo_workbench_redecide(self._wb, args, len(encoded), records, len(records),
                                                    error, len(error))
        if status != 0:
            raise WorkbenchError(error.value.decode(errors="replace"))
