"""The C records of halvoramide.h as ctypes structures, and the five functions."""
import ctypes

from ._outputs import OUTPUTS

SENSOR_SAMPLES = 128  # HALVORAMIDE_SENSOR_SAMPLES: samples per axis
HIST_BINS = 256

i32 = ctypes.c_int32
f32 = ctypes.c_float


class InitParam(ctypes.Structure):
    _fields_ = [
        ("xml_location", ctypes.c_char_p),
        ("reserved0", ctypes.c_uint8 * 8),
        ("img_width", i32),
        ("img_height", i32),
    ]


class FaceRecord(ctypes.Structure):
    _fields_ = [
        ("faceNum", i32),
        ("face_height", i32),
        ("face_width", i32),
        ("face_left", i32),
        ("face_top", i32),
    ]


# The outputs of the run record in record order, with their kinds.
OUTPUT_FIELDS = tuple((name, {"i32": i32, "f32": f32}[word]) for name, word, *_ in OUTPUTS)


class SceneParam(ctypes.Structure):
    _fields_ = [
        ("image", ctypes.POINTER(ctypes.c_uint8)),
        ("reserved0", ctypes.c_uint8 * 8),
        ("y_hist", ctypes.POINTER(i32)),
        ("hist_width", i32),
        ("hist_height", i32),
        ("img_width", i32),
        ("img_height", i32),
        ("bv", i32),
        ("reserved1", i32),
        ("reserved2", i32),
        ("light_value", i32),
        ("face_info", ctypes.POINTER(FaceRecord)),
        ("gyro_data", ctypes.POINTER(f32)),
        ("gyro_num", i32),
        ("acc_data", ctypes.POINTER(f32)),
        ("acc_num", i32),
        ("LLS_cap_flag", i32),
    ] + list(OUTPUT_FIELDS) + [
        ("out_reserved", i32 * 6),
    ]


def declare(lib):
    """Sets the argument and result types of the five functions on `lib`."""
    handle = ctypes.c_void_p
    lib.halvoramide_init.argtypes = [ctypes.POINTER(handle), ctypes.POINTER(InitParam)]
    lib.halvoramide_deinit.argtypes = [ctypes.POINTER(handle)]
    for name in ("halvoramide_run", "halvoramide_run_LLS", "halvoramide_run_flash"):
        getattr(lib, name).argtypes = [handle, ctypes.POINTER(SceneParam)]
    for name in ("halvoramide_init", "halvoramide_deinit", "halvoramide_run",
                 "halvoramide_run_LLS", "halvoramide_run_flash"):
        getattr(lib, name).restype = i32
    return lib
