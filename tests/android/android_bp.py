#!/usr/bin/python3
"""Reads the root Android.bp with mini-soong's Blueprint parser.

  android_bp.py sources LIST      compares the sources that the globs of
                                  libQelthalvomide match (every arch) with
                                  CMake's list of the library's sources
                                  (one path a line, relative to the tree);
                                  exit 1 on any difference
  android_bp.py host-copy DIR     writes DIR/Android.bp, the same module in
                                  the form mini-soong builds on a glibc host

The host copy differs from Android.bp only where mini-soong lacks a Soong
property or the host lacks a part of Android:
  - cpp_std, version_script and allow_undefined_symbols: false are given
    as the compiler and linker flags Soong derives from them;
  - liblog's headers are where Debian installs them (/usr/include/android);
  - bionic's __system_property_get comes from a stand-in library built from
    tests/android/ (a header and a file-backed function);
  - paths are relative to DIR, where mini-soong and make run.
"""
import glob
import json
import os
import sys
from pathlib import Path

from mini_soong.parser import soong
from mini_soong.model import Module

ROOT = Path(__file__).resolve().parents[2]
LIBRARY = "libQelthalvomide"
HOST_PLATFORM, ANDROID_PLATFORM = "platform/host.cpp", "platform/android.cpp"
LIBLOG_HEADERS = "/usr/include/android"
STANDIN = "libbionic_standin"


def library_module():
    parsed = soong.parseString((ROOT / "Android.bp").read_text(), parseAll=True)
    for statement in parsed:
        if isinstance(statement, Module) and statement.arguments.get("name") == LIBRARY:
            return statement.name, statement.arguments
    sys.exit(f"android_bp: no module {LIBRARY} in Android.bp")


def source_lists(args):
    """{where: patterns} for the common srcs and each arch's."""
    lists = {"srcs": args.get("srcs", [])}
    for arch, props in sorted(args.get("arch", {}).items()):
        lists[f"arch.{arch}.srcs"] = props.get("srcs", [])
    return lists


def matched_files(patterns, where, errors):
    """The files the patterns of one list match, relative to the tree; a
    pattern that matches nothing and a file matched twice are errors."""
    files = []
    for pattern in patterns:
        matched = sorted(glob.glob(pattern, root_dir=ROOT))
        if not matched:
            errors.append(f"{where}: '{pattern}' matches no file")
        files += matched
    errors += [f"{f} is matched twice in {where}" for f in sorted({f for f in files if files.count(f) > 1})]
    return set(files)


def expand(lists):
    """Every file of any arch's build, and the errors: each arch's build
    compiles the common files and its own, so a file may stand in several
    archs' lists but not in the common list and an arch's too."""
    errors = []
    files = {where: matched_files(patterns, where, errors) for where, patterns in lists.items()}
    common = files.pop("srcs")
    for where, own in files.items():
        errors += [f"{f} is matched by both srcs and {where}" for f in sorted(common & own)]
    return common.union(*files.values()), errors


def compare_sources(cmake_list):
    _, args = library_module()
    bp, errors = expand(source_lists(args))
    cmake = set()
    for line in Path(cmake_list).read_text().splitlines():
        if line.strip():
            cmake.add(ANDROID_PLATFORM if line.strip() == HOST_PLATFORM else line.strip())
    errors += [f"{f}: compiled by CMake, not by Android.bp" for f in sorted(cmake - bp)]
    errors += [f"{f}: compiled by Android.bp, not by CMake" for f in sorted(bp - cmake)]
    for e in errors:
        print(f"android_bp: {e}", file=sys.stderr)
    print(f"Android.bp globs: {len(bp)} sources, CMake: {len(cmake)}, "
          f"{'the same' if not errors else f'{len(errors)} differences'}")
    return 1 if errors else 0


def blueprint(value, indent=""):
    """`value` written as a Blueprint value."""
    inner = indent + "    "
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (str, int)):
        return json.dumps(value)
    if isinstance(value, list):
        return "[" + ", ".join(blueprint(v) for v in value) + "]"
    items = "".join(f"{inner}{k}: {blueprint(v, inner)},\n" for k, v in value.items())
    return "{\n" + items + indent + "}"


def rebased(args, prefix):
    """The module's path properties made relative to the build directory."""
    out = dict(args)
    for key in ("srcs", "local_include_dirs", "export_include_dirs"):
        out[key] = [os.path.join(prefix, p) for p in args.get(key, [])]
    out["arch"] = {arch: {"srcs": [os.path.join(prefix, p) for p in props.get("srcs", [])]}
                   for arch, props in args.get("arch", {}).items()}
    return out


def host_library(args, prefix):
    out = rebased(args, prefix)
    for key in ("cpp_std", "version_script", "allow_undefined_symbols"):
        out.pop(key, None)
    out["cppflags"] = out.get("cppflags", []) + [f"-std={args['cpp_std']}"]
    ldflags = [f"-Wl,--version-script={os.path.join(prefix, args['version_script'])}"]
    if args.get("allow_undefined_symbols") is False:
        ldflags.append("-Wl,--no-undefined")
    out["ldflags"] = out.get("ldflags", []) + ldflags
    out["cflags"] = out.get("cflags", []) + [f"-isystem {LIBLOG_HEADERS}"]
    out["shared_libs"] = out.get("shared_libs", []) + [STANDIN]
    return out


def standin_module(prefix):
    here = os.path.join(prefix, "tests/android")
    return {
        "name": STANDIN,
        "srcs": [os.path.join(here, "system_properties.cpp")],
        "export_include_dirs": [os.path.join(here, "include")],
        "cflags": ["-Wall", "-Wextra", f"-isystem {LIBLOG_HEADERS}"],
        "shared_libs": ["liblog"],
    }


def write_host_copy(out_dir):
    out_dir = Path(out_dir).resolve()
    out_dir.mkdir(parents=True, exist_ok=True)
    prefix = os.path.relpath(ROOT, out_dir)
    kind, args = library_module()
    text = "// Generated by tests/android/android_bp.py from Android.bp: do not edit.\n"
    text += f"cc_library_shared {blueprint(standin_module(prefix))}\n\n"
    text += f"{kind} {blueprint(host_library(args, prefix))}\n"
    (out_dir / "Android.bp").write_text(text)
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "sources":
        return compare_sources(argv[2])
    if len(argv) == 3 and argv[1] == "host-copy":
        return write_host_copy(argv[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
