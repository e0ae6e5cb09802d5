#!/usr/bin/env bash
# The phone's build checked on the desktop, with Debian's Blueprint tools and
# AOSP's liblog built for Linux:
#   - Android.bp is as bpfmt writes it;
#   - its globs match the sources CMake compiles into the library (every arch);
#   - mini-soong builds the library from a host copy of Android.bp
#     (android_bp.py) with platform/android.cpp against liblog, warnings as
#     errors; it exports the functions of api/exports.map and nothing else,
#     and imports __android_log_print;
#   - every synthetic scene replayed through it at log level 5 gives the same
#     outputs as through the native build's library, and logs through liblog
#     the same messages in the same order as the host layer.
#
#   tests/android/run.sh NATIVE_BUILD OUT
#
# NATIVE_BUILD is a configured and built native build directory (the library,
# halvomide-replay, halvomide-synth, library-sources.txt); OUT is emptied and
# receives the host copy, the build and the logs. The last line sums up.
set -uo pipefail
native=$(realpath "$1") out=$(realpath -m "$2")
cd "$(dirname "$0")/../.."

here=tests/android
fail() { echo "android: $*" >&2; exit 1; }
now() { date +%s.%N; }

for f in library-sources.txt libQelthalvomide.so tools/halvomide-replay/halvomide-replay; do
  [ -e "$native/$f" ] || fail "$native/$f is missing: configure and build $native first"
done

layout=$(bpfmt -d Android.bp) || fail "bpfmt cannot read Android.bp"
[ -z "$layout" ] || { echo "$layout"; fail "Android.bp is not formatted as bpfmt writes it"; }
"$here/android_bp.py" sources "$native/library-sources.txt" || fail "Android.bp and CMake compile different sources"

rm -rf "$out"
"$here/android_bp.py" host-copy "$out" && bpfmt -w "$out/Android.bp" || fail "no host copy of Android.bp"
(cd "$out" && mini-soong Android.bp Makefile) || fail "mini-soong failed on $out/Android.bp"

# The soname of the native build, so that the tools load this build in its place.
version=$(basename "$(readlink -f "$native/libQelthalvomide.so")")
version=${version#libQelthalvomide.so.}
t0=$(now)
DEB_CFLAGS_MAINT_APPEND=-Werror DEB_CXXFLAGS_MAINT_APPEND=-Werror \
  make -C "$out" --no-print-directory libQelthalvomide_soversion="$version" || fail "the build failed"
build_time=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }')
lib=$out/libQelthalvomide.so.$version

wanted=$(awk '/global:/ { on = 1; next } /local:/ { on = 0 } on { gsub(/[ \t;]/, ""); if ($0 != "") print }' \
  api/exports.map | sort | tr '\n' ' ')
exports=$(nm -D --defined-only "$lib" | awk '{ print $3 }' | sort | tr '\n' ' ')
echo "android: exports: $exports"
[ "$exports" = "$wanted" ] || fail "$lib exports '$exports', not '$wanted'"
imports=$(nm -D --undefined-only "$lib" | awk '{ print $2 }' | grep -E '^__(android|system_property)_' | tr '\n' ' ')
echo "android: imports: $imports"
[[ " $imports" == *" __android_log_print "* ]] || fail "$lib does not import __android_log_print"
readelf -d "$lib" | grep -q 'Shared library: \[liblog\.so' || fail "$lib does not need liblog"

tools=$native/tools/halvomide-replay
"$tools/halvomide-synth" --out "$out/scenes" >/dev/null || fail "the synthetic scenes could not be written"
replay() {
  "$tools/halvomide-replay" "$out"/scenes/*/manifest.jsonl --tuning data/tuning/sample.xml --log-level 5 \
    -j 1 -f jsonl --no-summary -o "$out/$1.jsonl" 2>"$out/$1.log" </dev/null
}
replay host || fail "the replay through $native failed"
liblog_dir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/android
LD_LIBRARY_PATH=$out:$liblog_dir replay android || fail "the replay through $lib failed"
cmp -s "$out/host.jsonl" "$out/android.jsonl" || fail "the outputs differ: $out/host.jsonl $out/android.jsonl"
compared=$("$here/compare_logs.py" "$out/host.log" "$out/android.log") ||
  fail "the logs differ: $out/host.log $out/android.log"
echo "android: bpfmt clean, sources as CMake's, built in $build_time s, exports as api/exports.map; $compared, outputs identical"
