"""Inputs are checked before any call, and the library's status codes raise."""
import ctypes

import numpy as np
import pytest

import halvomide

W, H = 32, 24


@pytest.fixture
def inst(tuning, library):
    with halvomide.Instance(tuning, W, H, library=library) as i:
        yield i


def frame():
    return np.full(W * H * 3 // 2, 100, dtype=np.uint8)


BAD_RUNS = [
    ("short frame", dict(frame=np.zeros(W * H, np.uint8)), ValueError, "NV21 frame has 1152"),
    ("float frame", dict(frame=np.zeros(W * H * 3 // 2, np.float32)), TypeError, "dtype uint8"),
    ("bytes frame", dict(frame=bytes(W * H * 3 // 2)), TypeError, "numpy uint8 array"),
    ("float bv", dict(bv=1.5), TypeError, "bv must be an integer"),
    ("bool bv", dict(bv=True), TypeError, "bv must be an integer"),
    ("bv past 32 bits", dict(bv=2 ** 31), ValueError, "outside 32-bit range"),
    ("light_value past 32 bits", dict(light_value=-(2 ** 31) - 1), ValueError, "outside 32-bit range"),
    ("129 gyro samples", dict(gyro=np.zeros((3, 129))), ValueError, "at most 128"),
    ("acc of two axes", dict(acc=np.zeros((2, 8))), ValueError, "shape (3, n)"),
    ("samples as rows", dict(gyro=np.zeros((8, 3))), ValueError, "shape (3, n)"),
    ("nan sample", dict(acc=np.array([[0.0], [np.nan], [0.0]])), ValueError, "not finite"),
    ("sample beyond single precision", dict(gyro=np.array([[0.0], [1e300], [0.0]])), ValueError,
     "not finite in single precision"),
    ("image of three channels", dict(frame=np.zeros((H, W, 3), np.uint8)), ValueError, "bgr_to_nv21"),
    ("face of three numbers alone", dict(faces=(1, 2, 3)), ValueError, "(left, top, width, height)"),
    ("text samples", dict(gyro=np.array([["a"], ["b"], ["c"]])), TypeError, "real numbers"),
    ("hist of 255 bins", dict(hist=np.zeros(255, np.int32)), ValueError, "256 bins"),
    ("float hist", dict(hist=np.zeros(256)), TypeError, "integer array"),
    ("hist bin past 32 bits", dict(hist=np.full(256, 2 ** 31, np.int64)), ValueError, "fit in 32 bits"),
    ("hist_size without hist", dict(hist_size=(W, H)), ValueError, "without hist"),
    ("hist_size of zero", dict(hist=np.zeros(256, np.int32), hist_size=(0, H)), ValueError, "positive"),
    ("face of three numbers", dict(faces=[(1, 2, 3)]), ValueError, "(left, top, width, height)"),
    ("face without width", dict(faces=[(1, 2, 0, 4)]), ValueError, "positive"),
    ("face dict with a typo", dict(faces=[{"left": 1, "top": 2, "width": 3, "hieght": 4}]), ValueError,
     "exactly left, top, width, height"),
]


@pytest.mark.parametrize("what,args,error,text", BAD_RUNS, ids=[c[0] for c in BAD_RUNS])
def test_bad_run_input_raises_before_the_call(inst, what, args, error, text):
    args = dict(args)
    f = args.pop("frame", frame())
    args.setdefault("bv", 0)
    with pytest.raises(error, match=None) as info:
        inst.run(f, **args)
    assert text in str(info.value)
    # Nothing reached the library: the next frame is still the first.
    assert inst.run(frame(), bv=0).index == 0


@pytest.mark.parametrize("width,height,error", [(31, 24, ValueError), (0, 24, ValueError),
                                                  (32.0, 24, TypeError), (2 ** 16, 2 ** 16, ValueError)])
def test_bad_frame_size_raises(tuning, library, width, height, error):
    with pytest.raises(error):
        halvomide.Instance(tuning, width, height, library=library)


def test_missing_tuning_raises(tmp_path, library):
    with pytest.raises(FileNotFoundError):
        halvomide.Instance(tmp_path / "absent.xml", W, H, library=library)


def test_missing_library_names_the_place(tuning, tmp_path):
    with pytest.raises(OSError, match="absent.so"):
        halvomide.Instance(tuning, W, H, library=tmp_path / "absent.so")


class NullHandleLibrary:
    """The real library, called with a null handle: it answers status 1."""

    def __init__(self, lib):
        self.lib = lib

    def __getattr__(self, name):
        real = getattr(self.lib, name)
        if name == "halvoramide_deinit":
            return real
        return lambda handle, *rest: real(None, *rest)


@pytest.mark.parametrize("call", ["run", "run_lls", "run_flash"])
def test_library_status_raises(inst, call):
    inst._lib = NullHandleLibrary(inst._lib)
    with pytest.raises(halvomide.HalvomideError) as info:
        if call == "run":
            inst.run(frame(), bv=0)
        else:
            getattr(inst, call)(bv=0)
    assert info.value.status == 1


def test_closed_instance_raises(tuning, library):
    inst = halvomide.Instance(tuning, W, H, library=library)
    inst.close()
    with pytest.raises(ValueError, match="closed"):
        inst.run(frame(), bv=0)


def test_decisions_read_the_last_record(tuning, library):
    """run_lls and run_flash take bv from the last run unless given."""
    with halvomide.Instance(tuning, W, H, library=library) as a, \
            halvomide.Instance(tuning, W, H, library=library) as b:
        flags = []
        for bv in (300, 200, 100, 50, 20, 10, 5, 0, 0, 0):
            a.run(frame(), bv=bv)
            b.run(frame(), bv=900)
            flags.append((a.run_lls(), a.run_flash(), b.run_lls(bv=bv), b.run_flash()))
        assert all(x[:2] == x[2:] for x in flags)
        assert any(x[0] == 1 for x in flags) and any(x[1] == 1 for x in flags)
