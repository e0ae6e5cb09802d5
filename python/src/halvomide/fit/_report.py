"""The fit's page: the replay's compare page of the starting and the tuned
document against the labels, with a preface that says what the fit changed
and why (plain HTML and inline SVG: the page's policy allows no other script)."""
import html
import os
import subprocess
import tempfile

from ._output import OutputError

PLOT_W, PLOT_H, PAD = 560.0, 170.0, 30.0


def _fmt(x):
    return "-" if x is None else f"{x:.4f}"


def _scores_table(before, after):
    rows = "".join(f"<tr><td>{name}</td><td>{_fmt(getattr(before, part).agreement)}</td>"
                   f"<td>{_fmt(getattr(after, part).agreement)}</td>"
                   f"<td>{getattr(before, part).violations:g}</td><td>{getattr(after, part).violations:g}</td></tr>"
                   for name, part in (("fitted clips", "fitted"), ("held-out clips", "held_out")))
    return ("<table><tr><th>clips</th><th>agreement before</th><th>agreement after</th>"
            "<th>violations before</th><th>violations after</th></tr>" + rows + "</table>")


def _changes_table(changes):
    if not changes:
        return "<p>No key changed: the starting document is the best the search found.</p>"
    rows = "".join(f"<tr><td>{html.escape(c['key'])}</td><td>{html.escape(c['old'])}</td>"
                   f"<td>{html.escape(c['new'])}</td><td>{html.escape(c['satisfies'] or '-')}</td></tr>"
                   for c in changes)
    return ("<table><tr><th>key</th><th>old</th><th>new</th><th>labels the change satisfies</th></tr>"
            + rows + "</table>")


def _unsatisfied(items):
    if not items:
        return "<p>Every satisfiable label is met.</p>"
    return "<ul>" + "".join(f"<li>{html.escape(t)}</li>" for t in items) + "</ul>"


def _scale(values, lo, hi):
    vmin, vmax = min(values), max(values)
    span = (vmax - vmin) or 1.0
    return lambda v: lo + (v - vmin) / span * (hi - lo)


def _place(values, value):
    """The position of `value` among the sorted `values` (measured values
    crowd and spread: the axis is their order, not to scale)."""
    for i, v in enumerate(values):
        if value <= v:
            return float(i)
    return float(len(values) - 1)


def sweep_svg(sweep):
    """Weighted violations (solid) and the smallest margin (dashed) against
    the key's values in order, the old value marked grey and the new one red."""
    values = [p[0] for p in sweep.points]
    x = _scale([0.0, float(max(1, len(values) - 1))], PAD, PLOT_W - PAD)
    top = max(p[1] for p in sweep.points) or 1.0
    y_viol = _scale([0.0, top], PLOT_H - PAD, PAD)
    margins = [p[2] for p in sweep.points if p[2] is not None]
    y_marg = _scale(margins + [0.0], PLOT_H - PAD, PAD)

    def line(points, attrs):
        text = " ".join(f"{x(a):.1f},{b:.1f}" for a, b in points)
        return f'<polyline fill="none" points="{text}" {attrs}/>'

    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{PLOT_W:.0f}" height="{PLOT_H:.0f}" '
             f'viewBox="0 0 {PLOT_W:.0f} {PLOT_H:.0f}" role="img">',
             f'<title>{html.escape(sweep.key)}: weighted violations and margin against the value</title>',
             line([(i, y_viol(p[1])) for i, p in enumerate(sweep.points)], 'stroke="#1f5fa8" stroke-width="1.5"')]
    if margins:
        parts.append(line([(i, y_marg(p[2])) for i, p in enumerate(sweep.points) if p[2] is not None],
                          'stroke="#2a8a3a" stroke-dasharray="4 3"'))
    for value, colour, name, y in ((sweep.old, "#888", "old", PLOT_H - PAD + 12), (sweep.new, "#c0392b", "new", 12)):
        xv = x(_place(values, float(value)))
        parts.append(f'<line x1="{xv:.1f}" x2="{xv:.1f}" y1="{PAD - 8:.0f}" y2="{PLOT_H - PAD:.0f}" '
                     f'stroke="{colour}"/><text x="{xv + 3:.1f}" y="{y:.0f}" font-size="11" '
                     f'fill="{colour}">{name} {html.escape(value)}</text>')
    parts.append(f'<text x="2" y="{PAD:.0f}" font-size="10" fill="#1f5fa8">{top:g}</text>'
                 f'<text x="2" y="{PLOT_H - PAD:.0f}" font-size="10" fill="#1f5fa8">0</text>'
                 f'<text x="{PAD:.0f}" y="{PLOT_H - 2:.0f}" font-size="10">{values[0]:g}</text>'
                 f'<text x="{PLOT_W / 2:.0f}" y="{PLOT_H - 2:.0f}" font-size="10" text-anchor="middle">'
                 f'{len(values)} values in order</text>'
                 f'<text x="{PLOT_W - PAD:.0f}" y="{PLOT_H - 2:.0f}" font-size="10" '
                 f'text-anchor="end">{values[-1]:g}</text></svg>')
    return "".join(parts)


def _plots(changes, sweeps):
    out = []
    for c in changes:
        s = sweeps.get(c["key"])
        if s is None:
            out.append(f"<h3>{html.escape(c['key'])}</h3><p>Moved by the global stage (no sweep of "
                       "measured values).</p>")
            continue
        out.append(f"<h3>{html.escape(c['key'])}</h3><p>Blue: weighted violations on the fitted clips (scale on "
                   "the left); green, dashed: the smallest normalised margin; grey: the old value; red: the new; "
                   "the values tried in order.</p>"
                   + sweep_svg(s))
    return "".join(out)


def preface(summary):
    """The preface fragment from the fit's summary (changes, unsatisfied
    labels, scores before and after, sweeps)."""
    return ("<section class=\"fit\"><h2>Fit</h2>"
            f"<p>{summary['fitted_count']} fitted clips, {summary['held_out_count']} held out; "
            f"{summary['evaluations']} candidates evaluated.</p>"
            "<h3>Scores</h3>" + _scores_table(summary["before"], summary["after"])
            + "<h3>Changed keys</h3>" + _changes_table(summary["changes"])
            + "<h3>Unsatisfied labels</h3>" + _unsatisfied(summary["unsatisfied"])
            + _plots(summary["changes"], summary["sweeps"]) + "</section>\n")


def write_page(replay, inputs, labels, start, tuned, page, fragment):
    """The replay's compare page (start above tuned) with `fragment` before it."""
    fd, path = tempfile.mkstemp(prefix="halvomide-fit-", suffix=".html")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(fragment)
        args = [str(replay), "score", *inputs, "--tuning", str(start), "--compare", str(tuned),
                "--report", str(page), "--report-preface", path, "--log-level", "0"]
        if isinstance(labels, str):
            args.append(f"--labels={labels}")
        done = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              errors="replace", check=False)
    finally:
        os.unlink(path)
    if done.returncode not in (0, 1):
        raise OutputError(page, f"halvomide-replay score --report ended with status {done.returncode}: "
                                f"{done.stderr.strip()}")
