"""The ctypes records against the C header's own offsets and sizes, compiled
from the installed header with the system's C compiler."""
import ctypes
import shutil
import subprocess

import pytest

from halvomide import _records


def c_layout(include, tmp_path):
    records = {"init_param": _records.InitParam, "face_record": _records.FaceRecord,
               "scene_param": _records.SceneParam}
    lines = ["#include <stddef.h>", "#include <stdio.h>", "#include <halvoramide.h>", "int main(void) {"]
    for cname, struct in records.items():
        lines.append(f'  printf("{cname} sizeof %zu\\n", sizeof({cname}));')
        for field, _ in struct._fields_:
            lines.append(f'  printf("{cname} {field} %zu %zu\\n", offsetof({cname}, {field}), '
                         f'sizeof((({cname} *)0)->{field}));')
    lines.append(f'  printf("SENSOR_SAMPLES %d\\n", HALVORAMIDE_SENSOR_SAMPLES);')
    lines += ["  return 0;", "}"]
    src = tmp_path / "layout.c"
    src.write_text("\n".join(lines) + "\n")
    exe = tmp_path / "layout"
    cc = shutil.which("cc") or shutil.which("gcc")
    assert cc, "a C compiler is needed for the layout test"
    subprocess.run([cc, "-std=c99", "-Wall", "-Werror", "-I", str(include), str(src), "-o", str(exe)], check=True)
    return subprocess.run([str(exe)], check=True, capture_output=True, text=True).stdout.splitlines(), records


def test_records_match_the_header(prefix, tmp_path):
    out, records = c_layout(prefix / "include", tmp_path)
    seen = 0
    for line in out:
        parts = line.split()
        if parts[0] == "SENSOR_SAMPLES":
            assert int(parts[1]) == _records.SENSOR_SAMPLES
            continue
        struct = records[parts[0]]
        if parts[1] == "sizeof":
            assert ctypes.sizeof(struct) == int(parts[2]), parts[0]
            continue
        field = getattr(struct, parts[1])
        assert (field.offset, field.size) == (int(parts[2]), int(parts[3])), line
        seen += 1
    # Every field of the three records was compared (a field the header
    # lacks fails to compile).
    assert seen == sum(len(s._fields_) for s in records.values())


def test_output_fields_are_the_record_outputs():
    names = [n for n, _ in _records.SceneParam._fields_]
    outputs = [n for n, _ in _records.OUTPUT_FIELDS]
    start = names.index("flag")
    assert names[start:start + len(outputs)] == outputs
    assert names[start + len(outputs):] == ["out_reserved"]
