#!/usr/bin/env python3
"""Writes the package's datasheet, CATALOGUE.html, and its pictures (catalogue/*.png) from
runs of the preview program: every listed pair's share of the beam leaving the plate and
the verdict on the package's DLL at normal and at 30 degrees incidence (`--all --format
csv`, the first run also drawing the same-scale overview of every pair), and per pair and
incidence one run drawing its heat map on one scale along both axes (its true shape) and
its profile plot (`--png --true-shape`, `--plot`), whose report gives the pair's two
widths as the preview prints them (so that the page, its pictures and a user's own run
give one answer).

    make-datasheet.py --run "wine-run.sh PREFIX" --preview diffuser-preview.exe
                      --out STAGE --rays N --product NAME --version X.Y.Z

--run is the command that runs the Windows program (its words split on spaces), so the
figures are those of the program the package ships, run as a Windows user runs it. The
pictures name the library by its file name alone (--library-file-name-only): nothing
shipped names the folder it was built in.

The page is one file with a small inline script and no outside resources: a table with
sortable and filterable columns under a header that stays, a pair finder, the overview
and every pair's pictures. Its fragment can set what the script does on loading, for
links and tests: #sort=KEY&order=asc|desc, #filter-KEY=TEXT, #find=X,Y,INCIDENCE and
#measure (the script writes the page's layout into <output id="layout">). The page's HTML
is in datasheet_page.py, its script in datasheet_script.py.
"""
import argparse
import csv
import html
import io
import json
import math
import os
import re
import shlex
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
from datasheet_page import TEMPLATE  # noqa: E402
from datasheet_script import SCRIPT  # noqa: E402
from script_common import png_size, png_texts, run  # noqa: E402

INCIDENCES = (0, 30)
SEED = 1


def table(program, rays, incidence, overview=None):
    command = program + ["--all", "--format", "csv", "--rays", str(rays), "--seed", str(SEED),
                         "--incidence", str(incidence)]
    if overview:
        command += ["--png", overview, "--same-scale"]
    # Status 3: a pair failed the verdict; the table is written all the same, and the
    # datasheet says which pair (verdicts).
    out = run(command, allowed=(0, 3))
    rows = list(csv.DictReader(io.StringIO(out.replace("\r", ""))))
    if not rows:
        sys.exit("the preview's --all table is empty")
    return rows


def report_width(report, axis):
    """A model width as the preview's report of a single run prints it ("model FWHM x:
    62.94 deg, reaches the horizon (...)"): its number in degrees (None where the line has
    none) and the words the report adds to it (None for a plain width). The page gives
    each width as this line gives it, number and words, so that the datasheet, its
    pictures and the program a user runs again give one answer."""
    m = re.search(r"^model FWHM %s: +(.*)$" % axis, report, re.M)
    if not m:
        sys.exit("the preview's report has no model FWHM %s line:\n%s" % (axis, report))
    printed = m.group(1).strip()
    number = re.match(r"([0-9]+(?:\.[0-9]*)?) deg(?:,? *(.*))?$", printed)
    if number:
        return {"value": float(number.group(1)), "words": number.group(2) or None, "printed": printed}
    return {"value": None, "words": printed, "printed": printed}


def figures(row, reports):
    """The datasheet's figures of one pair at one incidence: its two widths as the
    preview's report of that pair's single run prints them (report_width), and from the
    row of the preview's --all CSV the share of the beam leaving the plate (transmitted by
    the diffuser less the rays the back face totally reflects) and the verdict's p of the
    package's DLL traced against the density. All are the model's own figures, computed
    from the diffuser's density (no ray traced), but the verdict. Every number of the page
    comes through here."""
    p = float(row["verdict_p"])
    return {"fwhm-x": report_width(reports, "x"), "fwhm-y": report_width(reports, "y"),
            "leaving": float(row["model_out"]), "verdict": p if math.isfinite(p) else None}


def significant(value, digits=4):
    """A positive figure to `digits` significant digits, trailing zeros kept: 22.00, 0.9970."""
    decimals = max(0, digits - 1 - int(math.floor(math.log10(abs(value))))) if value else digits - 1
    return "%.*f" % (decimals, value)


# The marks of widths the preview qualifies in words, in the order the page meets them.
MARKS = "†‡§¶"


def name(x, y):
    return "%sx%s" % (x, y)


def picture_scale(path):
    """The angular extent and plot rectangle of a preview picture, from its text chunks:
    (x0, x1, y0, y1) in degrees along the arcs through the centre, and the width and height
    in pixels of its map of the model's pattern."""
    t = png_texts(path)
    def span(key):
        lo, _, hi = t[key].partition(" to ")
        return float(lo), float(hi)
    x0, x1 = span("along x range (deg)")
    y0, y1 = span("along y range (deg)")
    words = t["model plot pixels"].replace(",", "").split()  # "x 90 to 550 y 74 to 534"
    return (x0, x1, y0, y1), int(words[3]) - int(words[1]), int(words[7]) - int(words[5])


def overview_scale(path):
    """The overview's scale, as its own title states it: every tile the whole hemisphere."""
    if "every tile the whole hemisphere" not in png_texts(path).get("Title", ""):
        sys.exit("%s does not say that it draws every tile on the whole hemisphere" % path)
    return (-90.0, 90.0, -90.0, 90.0), 1, 1


def degrees(value):
    """An angle of a picture's extent to three significant digits: −0.742°, 89.0°."""
    return ("%.3g" % value).replace("-", "−") + "°"


def cell(kind, angle, value, notes):
    """A table cell with its figure as text and, for sorting and finding, as data-v. A
    width the preview qualifies in words carries the mark of those words (`notes` maps
    words to marks and grows), and the preview's whole line as its tooltip. A width with
    no number that reaches the horizon sorts and filters as 180, wider than any number;
    one with no light has no figure (data-v empty)."""
    if kind == "leaving":
        return '<td class="leaving i%d" data-v="%.6f">%.4f</td>' % (angle, value, value)
    words = value["words"]
    if value["value"] is not None:
        text, v = significant(value["value"]), significant(value["value"])
    else:
        text, v = html.escape(words), "180" if "horizon" in words else ""
    mark = ""
    if words is not None:
        if words not in notes:
            notes[words] = MARKS[len(notes) % len(MARKS)] * (1 + len(notes) // len(MARKS))
        mark = '<a class="mark" href="#note-%d">%s</a>' % (list(notes).index(words) + 1, notes[words])
    tip = ' title="diffuser-preview: %s"' % html.escape(value["printed"]) if words is not None else ""
    return '<td class="%s i%d" data-v="%s" data-printed="%s"%s>%s%s</td>' % (
        kind, angle, v, html.escape(value["printed"]), tip, text, mark)


def notes_text(notes):
    """The legend of the marks: each one's words, as the preview prints them."""
    if not notes:
        return ""
    items = "".join('<li id="note-%d"><b class="mark">%s</b> <code>diffuser-preview.exe</code> prints '
                    'with this width: <q>%s</q></li>\n' % (k + 1, mark, html.escape(words))
                    for k, (words, mark) in enumerate(notes.items()))
    return '<ul class="notes">\n%s</ul>' % items


def verdicts(tables):
    """What the verdicts of the package's DLL against the density say, as a sentence."""
    def p(row):
        value = float(row["verdict_p"])
        return value if math.isfinite(value) else None
    runs = [(row["x_deg"], row["y_deg"], angle, p(row)) for angle, rows in zip(INCIDENCES, tables) for row in rows]
    failed = ["%s° × %s° at %d°" % (x, y, a) for x, y, a, p in runs if p is not None and p <= 0.001]
    made = [p for _, _, _, p in runs if p is not None]
    if failed:
        return ("<b>The DLL does not scatter as the model</b> for %s (χ² verdict, p ≤ 0.001): "
                "this package is not sound." % ", ".join(failed))
    return ("Traced through this package's DLL, every one of the %d runs (every pair at both "
            "incidences) scatters as the model: the χ² verdict of the traced rays against the "
            "density passes for each (lowest p %.2g)." % (len(made), min(made)))


def heat_file(x, y, angle):
    """A pair's heat map at one incidence, as the package names it."""
    return "heat-%s.png" % name(x, y) if angle == 0 else "heat%d-%s.png" % (angle, name(x, y))


def heat_picture(args, scales, x, y, angle):
    """One heat map of a pair with its caption: its extent along the arcs and its scale."""
    f = heat_file(x, y, angle)
    (x0, x1, y0, y1), px, py = scales[f]
    lit = "at normal incidence" if angle == 0 else "at %d° incidence (from azimuth 0)" % angle
    return (
        '<figcaption><b>{x}° × {y}°</b> {lit}: along x {x0} to {x1}, along y {y0} to {y1} '
        '(degrees along the arcs through the centre), {scale:.3g}° per 100 pixels along both axes (its '
        'true shape); left the model\'s pattern, right the rays the DLL traced</figcaption>\n'
        '<a href="catalogue/{f}"><img class="heat" src="catalogue/{f}" '
        'alt="Far field of the {x}° × {y}° diffuser {lit}, true shape" width="{w}" height="{h}" '
        'data-along-x="{rx0} {rx1}" data-along-y="{ry0} {ry1}" data-plot-pixels="{px} {py}"></a>\n'.format(
            f=f, x=x, y=y, lit=lit, x0=degrees(x0), x1=degrees(x1), y0=degrees(y0), y1=degrees(y1),
            scale=100 * (x1 - x0) / px, rx0=x0, rx1=x1, ry0=y0, ry1=y1, px=px, py=py,
            w=args.sizes[f][0], h=args.sizes[f][1]))


def page(args, tables, reports, scales, overview_scale):
    rows, pictures, notes = [], [], {}
    for normal, oblique in zip(*tables):
        x, y = normal["x_deg"], normal["y_deg"]
        cells = ['<td class="x" data-v="%s"><a href="#pair-%s">%s</a></td><td class="y" data-v="%s">%s</td>'
                 % (x, name(x, y), x, y, y)]
        for angle, row in zip(INCIDENCES, (normal, oblique)):
            f = figures(row, reports[(x, y, angle)])
            cells += [cell(kind, angle, f[kind], notes) for kind in ("fwhm-x", "fwhm-y", "leaving")]
        cells.append('<td class="pictures"><a href="#pair-%s">pictures</a></td>' % name(x, y))
        rows.append('<tr data-x="%s" data-y="%s">%s</tr>' % (x, y, "".join(cells)))

        pictures.append(
            '<figure class="pair" id="pair-{n}">\n'.format(n=name(x, y)) +
            "".join(heat_picture(args, scales, x, y, angle) for angle in INCIDENCES) +
            '<a href="catalogue/profiles-{n}.png"><img class="profiles" src="catalogue/profiles-{n}.png" '
            'alt="x and y profiles of the {x}° × {y}° diffuser" width="{pw}" height="{ph}"></a>\n'
            '</figure>'.format(n=name(x, y), x=x, y=y, pw=args.sizes["profiles-" + name(x, y)][0],
                               ph=args.sizes["profiles-" + name(x, y)][1]))

    (ox0, ox1, oy0, oy1), _, _ = overview_scale
    million = args.rays / 1e6
    rays_text = ("%g million" % million) if args.rays >= 100000 else str(args.rays)
    return TEMPLATE.format(
        version=html.escape(args.version), product=html.escape(args.product), rays=rays_text,
        raw_rays=args.rays, seed=SEED, rows="\n".join(rows), pictures="\n".join(pictures),
        verdicts=verdicts(tables), notes=notes_text(notes), ow=args.sizes["overview"][0], oh=args.sizes["overview"][1],
        ox="%g %g" % (ox0, ox1), oy="%g %g" % (oy0, oy1),
        script=SCRIPT)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--run", default="")
    parser.add_argument("--preview", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--rays", type=int, default=1000000)
    parser.add_argument("--product", default="Elliptical Diffuser")
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    program = shlex.split(args.run) + [args.preview, "--library-file-name-only"]

    start = time.monotonic()
    pictures = os.path.join(args.out, "catalogue")
    os.makedirs(pictures, exist_ok=True)
    overview = os.path.join(pictures, "overview.png")
    tables = [table(program, args.rays, incidence, overview if incidence == 0 else None)
              for incidence in INCIDENCES]
    reports = {}
    if [(r["x_deg"], r["y_deg"]) for r in tables[0]] != [(r["x_deg"], r["y_deg"]) for r in tables[1]]:
        sys.exit("the two --all tables list different pairs")
    scales, args.sizes = {}, {"overview": png_size(overview)}
    for row in tables[0]:
        x, y = row["x_deg"], row["y_deg"]
        plot = os.path.join(pictures, "profiles-%s.png" % name(x, y))
        for angle in INCIDENCES:
            heat = os.path.join(pictures, heat_file(x, y, angle))
            # The report goes to standard output, or to standard error when a file is "-".
            reports[(x, y, angle)] = "\n".join(run(
                program + ["-x", x, "-y", y, "--rays", str(args.rays), "--seed", str(SEED),
                           "--incidence", str(angle), "--png", heat, "--true-shape"] +
                (["--plot", plot] if angle == 0 else []), report=True)).replace("\r", "")
            scales[heat_file(x, y, angle)] = picture_scale(heat)
            args.sizes[heat_file(x, y, angle)] = png_size(heat)
        args.sizes["profiles-" + name(x, y)] = png_size(plot)
    seconds = time.monotonic() - start
    target = os.path.join(args.out, "CATALOGUE.html")
    with open(target + ".partial", "w", encoding="utf-8", newline="\r\n") as f:
        f.write(page(args, tables, reports, scales, overview_scale(overview)))
    os.replace(target + ".partial", target)
    print("wrote %s (%d pairs, %d rays each, %.0f s)" % (target, len(tables[0]), args.rays, seconds))


if __name__ == "__main__":
    main()
