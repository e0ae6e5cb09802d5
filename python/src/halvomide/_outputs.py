# Generated from api/run_outputs.def; do not edit. Rewrite it with
#   build/tools/halvomide-replay/halvomide-python-tables > python/src/halvomide/_outputs.py

# The outputs of the run record in record order: name, word (i32, f32), what
# it counts, kind (a decision's code, a measure, a value only logged) and the
# stage or decision call that writes it.
OUTPUTS = (
    ("flag", "i32", "code", "decision", "exposure"),
    ("face", "i32", "code", "decision", "exposure"),
    ("backlit_face_confidence", "f32", "confidence", "measure", "exposure"),
    ("prop_dark", "f32", "share of samples", "measure", "exposure"),
    ("prop_bright", "f32", "share of samples", "measure", "exposure"),
    ("solid_color", "i32", "code", "decision", "colour"),
    ("solid_ratio", "f32", "share of samples", "measure", "colour"),
    ("color_location", "i32", "hue", "value", "colour"),
    ("Dark_light", "i32", "code", "decision", "colour"),
    ("dark_bulb", "i32", "code", "decision", "colour"),
    ("stable_flag", "i32", "code", "decision", "stability"),
    ("local_movement_flag", "i32", "code", "decision", "stability"),
    ("diff_ratio", "f32", "ratio", "measure", "stability"),
    ("phone_posture", "i32", "code", "decision", "posture"),
    ("in_out_flag", "i32", "code", "decision", "posture"),
    ("LLS_ready_flag", "i32", "code", "decision", "lls"),
    ("flash", "i32", "code", "decision", "flash"),
    ("high_dynamic_case", "f32", "0 or 1", "value", "exposure"),
    ("dark_or_light_case", "f32", "1 dark, 2 light", "value", "exposure"),
)

# The frame classes' names.
WARM_UP = "warm-up"
SKIPPED = "skipped"
ANALYSED = "analysed"

# The class of a frame (docs/tools.md): (marker_kept, run_wrote, after_warm_up) -> class.
FRAME_CLASS_RULE = {
    (False, False, False): "skipped",
    (False, False, True): "skipped",
    (False, True, False): "skipped",
    (False, True, True): "skipped",
    (True, False, False): "warm-up",
    (True, False, True): "analysed",
    (True, True, False): "analysed",
    (True, True, True): "analysed",
}
