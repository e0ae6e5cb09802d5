#!/usr/bin/python3
"""Compares the log of a replay through the host platform layer with the log
of the same replay through the Android layer and liblog.

  compare_logs.py HOST_LOG ANDROID_LOG

HOST_LOG holds the host layer's lines "P/tag: message"; ANDROID_LOG the host
liblog's "tag P MM-DD HH:MM:SS PID TID message". A line in neither form
continues the message before it (a message's own newline included). The
messages, with their priority and tag, must be the same and in the same
order once addresses and measured times are masked. Exit 1 on the first
difference, 2 when a log holds no message.
"""
import re
import sys

HOST_LINE = re.compile(r"([VDIWEF])/([^:\s]+): (.*)")
LIBLOG_LINE = re.compile(r"(\S+) ([VDIWEF]) \d\d-\d\d \d\d:\d\d:\d\d\s+\d+\s+\d+ (.*)")
MASKS = [
    (re.compile(r"0x[0-9a-fA-F]+"), "0x?"),              # pointers
    (re.compile(r"\b\d+\.\d+ ms\b"), "? ms"),             # measured times
]


def messages(path, pattern, fields):
    """(priority, tag, masked message) of every message in the log at `path`."""
    out = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f.read().split("\n"):
            m = pattern.fullmatch(line)
            if m:
                out.append(list(fields(m)))
            elif out:
                out[-1][2] += "\n" + line
    for msg in out:
        text = msg[2].rstrip("\n")
        for mask, by in MASKS:
            text = mask.sub(by, text)
        msg[2] = text
    return [tuple(m) for m in out]


def main(host_path, android_path):
    host = messages(host_path, HOST_LINE, lambda m: (m[1], m[2], m[3]))
    android = messages(android_path, LIBLOG_LINE, lambda m: (m[2], m[1], m[3]))
    if not host or not android:
        print(f"compare_logs: no message in {host_path if not host else android_path}", file=sys.stderr)
        return 2
    for i, (h, a) in enumerate(zip(host, android)):
        if h != a:
            print(f"compare_logs: message {i + 1} differs:\n  host:    {h}\n  android: {a}", file=sys.stderr)
            return 1
    if len(host) != len(android):
        print(f"compare_logs: {len(host)} messages through the host layer, {len(android)} through liblog",
              file=sys.stderr)
        return 1
    print(f"{len(host)} messages compared, the same in the same order")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
