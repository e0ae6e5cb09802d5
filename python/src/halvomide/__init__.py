"""halvomide: libQelthalvomide's per-frame scene decisions from Python.

The library is reached through ctypes over its plain C interface; frames
are numpy arrays. See Instance, bgr_to_nv21 and load_library."""
from ._library import load as load_library
from .instance import ANALYSED, SKIPPED, WARM_UP, FrameResult, HalvomideError, Instance
from .nv21 import bgr_to_nv21
from ._tuning_check import TuningError
from ._records import SENSOR_SAMPLES
from ._workbench import WorkbenchError

__all__ = ["Instance", "FrameResult", "HalvomideError", "TuningError", "bgr_to_nv21", "load_library",
           "WARM_UP", "SKIPPED", "ANALYSED", "SENSOR_SAMPLES", "WorkbenchError"]
__version__ = "2.1.0"
