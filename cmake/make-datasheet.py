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
#measure (the script writes the page's layout into <output id="layout">).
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


TEMPLATE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Elliptical Diffuser: datasheet ({version})</title>
<style>
body {{ font-family: Segoe UI, Helvetica, Arial, sans-serif; line-height: 1.4;
       max-width: 80em; margin: 2em auto; padding: 0 1em; color: #1b1b1b; }}
h1, h2 {{ color: #1f3b57; }}
p.version {{ color: #555; margin-top: -0.6em; }}
table {{ border-collapse: collapse; margin: 1em 0; font-size: 0.88em; }}
th, td {{ border: 1px solid #d0d7de; padding: 0.2em 0.4em; }}
th {{ background: #f4f6f8; font-weight: 600; vertical-align: bottom; }}
td {{ text-align: right; white-space: nowrap; font-variant-numeric: tabular-nums; }}
#pairs thead {{ position: sticky; top: 0; z-index: 1; }}
#pairs thead th {{ box-shadow: inset 0 -1px 0 #d0d7de; }}
#pairs th button {{ font: inherit; border: 0; background: none; padding: 0; cursor: pointer;
                    text-align: inherit; color: #1f3b57; }}
#pairs th[aria-sort="ascending"] button::after {{ content: " ▲"; }}
#pairs th[aria-sort="descending"] button::after {{ content: " ▼"; }}
#pairs thead input {{ width: 100%; box-sizing: border-box; font: inherit; font-size: 0.9em; }}
#pairs tr.incidence th {{ text-align: center; }}
td.pictures {{ text-align: left; }}
.controls {{ display: flex; flex-wrap: wrap; gap: 0.4em 1.2em; align-items: end; }}
.controls label {{ display: flex; flex-direction: column; font-size: 0.9em; }}
.controls input {{ font: inherit; width: 7em; }}
.controls select {{ font: inherit; }}
#found tr.best td {{ background: #eef5ee; }}
.figures {{ display: flex; flex-wrap: wrap; gap: 1em 2em; }}
figure.pair {{ margin: 0; flex: 1 1 100%; }}
figure.pair img {{ max-width: 100%; height: auto; vertical-align: top; margin: 0 0.5em 0.5em 0; }}
figure.pair img.heat {{ display: block; width: 100%; max-width: 1338px; }}
figure.overview .pan {{ overflow-x: auto; }}
a.mark {{ text-decoration: none; margin-left: 0.1em; }}
ul.notes {{ margin: 0.3em 0; }}
#finder-result {{ font-weight: 600; }}
input[aria-invalid="true"] {{ outline: 2px solid #c0392b; }}
/* A narrow window: the tables shrink to fit it (their pictures column goes; the pair's X
   links its pictures), so the X and Y columns never scroll away. */
@media (max-width: 720px) {{
  body {{ padding: 0 0.5em; }}
  #pairs, #found {{ font-size: 0.7em; }}
  #pairs th, #pairs td, #found th, #found td {{ padding: 0.15em 0.15em; }}
  #pairs th {{ white-space: normal; }}
  #pairs .pictures, #found .pictures {{ display: none; }}
  .controls input {{ width: 6em; }}
}}
figure.overview img {{ display: block; }}
figure {{ margin: 1em 0; }}
figcaption {{ margin-bottom: 0.3em; }}
code {{ font-family: Consolas, Menlo, monospace; background: #f4f6f8; padding: 0 0.2em; }}
output#layout {{ display: none; }}
</style>
</head>
<body>
<h1>Elliptical Diffuser: datasheet</h1>
<p class="version">{product} {version}, for 64-bit Windows</p>
<p>Every angle pair the DLL accepts (parameter 1, X direction angle; parameter 2, Y direction
angle; degrees), with the model's figures as this package's <code>diffuser-preview.exe</code>
computes them from the diffuser's density, and this package's
<code>EllipticalDiffuser.dll</code> checked against them. The preview sends a collimated beam
from air onto a plate of index 1.5 carrying the diffuser on its front face; the light leaves
through the flat back face into air. Each pair was traced with {rays} rays (seed {seed}), at
normal incidence and at 30° incidence (the beam arriving from the +x side, azimuth 0). See the user
guide (<a href="USER-GUIDE.html#what-the-two-angles-mean">What the two angles mean</a>) for
what the widths mean.</p>
<ul>
<li><b>FWHM x, FWHM y</b>: the full width at half maximum of the far-field radiant intensity
along x and along y through the pattern's centre, degrees along the arcs the preview
measures on. These are the model's own figures, computed from the diffuser's density with
no ray traced, so they carry no statistical error; each is given as the preview's report of
that pair's run prints it under "model FWHM", to four significant digits, and the heat map's
title gives the same. Where the report adds words to a width (for the widest pairs at 30°,
that the horizon rather than the pattern ends it), the width carries a mark and the words
are listed here; the number is the width the preview prints all the same, and it sorts,
filters and is found as that number.
{notes}</li>
<li><b>leaving the plate</b>: the share of the beam that leaves the plate in the model. It is
the share <i>transmitted by the diffuser</i> (the figure the preview prints under that name:
the DLL drops the rays its facets reflect) less the rays the back face totally reflects; the
back face's own Fresnel reflection (about 4 % at normal incidence) is <b>not</b> taken off,
since the plate model does not trace it. It is the model's figure too, exact.</li>
<li><b>Pictures</b>: each pair's far field at normal incidence and at 30°, drawn on one rule: one scale
along both axes, so every pattern shows its true shape, with its extent printed beside it
(a narrow pattern is a small spot, an elongated one a line); and its x and y profiles. The
overview draws every pair on one shared scale, the whole hemisphere.</li>
<li><b>The DLL checked</b>: {verdicts} The traced figures (with their standard errors)
are what <code>diffuser-preview.exe</code> prints to check an installed DLL; see the user
guide.</li>
<li><b>At your own geometry</b>: <a href="EXPLORER.html">EXPLORER.html</a>, beside this page, shows any pair at your incidence, azimuth, substrate index and screen, with these figures computed live by the same model.</li>
<li><b>Pairs that are not listed</b> are not an error: the DLL then acts as a nearly specular
0.01° × 0.01° diffuser, and rays pass almost undeviated. Pairs are compared exactly: 60 is
listed, 60.0000001 is not.</li>
</ul>
<p id="bsdf-tables">BSDF tables (<code>diffuser-preview.exe --bsdf</code>) hold the model's
density at their sample rotations and angles of incidence (exact where the facets tilt less
than 20°, elsewhere within the accept share's error, which each file states); the DLL is
exact for every plane of incidence. Each
table's comment lines state what a reader blending two neighbouring blocks halfway between
them misplaces of the power, at the worst mid-rotation and mid-incidence, and there how much
narrower or wider the blend is across the plane of incidence than the diffuser's pattern.
For narrow elongated pairs (such as 60° × 1°, 30° × 5° or 3° × 50°) no table within a file
budget holds the pattern at every plane of incidence, and a table whose stated errors pass
10 % (5 % for its integral against its TIS) says so in its first lines: <b>use the DLL; or a
table for one plane of incidence</b>, <code>--bsdf-rotations 90</code>, the one sample rotation
whose plane of incidence is the xz-plane (along the X direction), which a reader turns with
every plane of incidence, so it is right for light in that plane only.</p>

<h2 id="finder">Find a pair</h2>
<form id="finder-form" class="controls">
<label>wanted FWHM along x (deg)<input id="want-x" type="number" min="0.01" step="any" required></label>
<label>wanted FWHM along y (deg)<input id="want-y" type="number" min="0.01" step="any" required></label>
<label>incidence<select id="want-incidence"><option value="0">normal (0°)</option><option value="30">30°</option></select></label>
<button type="submit">find the nearest pairs</button>
</form>
<p id="finder-note">The nearest listed pairs by the model's widths on this page's plate
(index 1.5), nearest first: the distance is the size of the two ratios of width over wanted,
on a logarithmic scale, so 10 % too wide and 10 % too narrow count alike. A marked width
counts as its number. When no listed pair comes within 10 %
of both wanted widths, the finder says so before listing the nearest. For another substrate index or
angle of incidence, <code>diffuser-preview.exe --find-pair WX WY --index N --incidence A</code>
finds the nearest pairs from the same model.</p>
<p id="finder-result" role="status"></p>
<table id="found" hidden>
<thead><tr><th>pair (X, Y)</th><th>FWHM x (deg)</th><th>FWHM y (deg)</th><th>leaving the plate</th><th>x over wanted</th><th>y over wanted</th><th class="pictures">pictures</th></tr></thead>
<tbody></tbody>
</table>

<h2 id="table">All pairs</h2>
<p>Click a column's name to sort by it (again to reverse). Type in the box under it to
filter: a number (<code>60</code>), a bound (<code>&gt;=30</code>, <code>&lt;5</code>) or a range
(<code>10-40</code>, <code>10..40</code>, <code>10 to 40</code>). X and Y match a number exactly, as
the DLL does; a figure matches within 0.5 %. Anything else is marked and said not understood.
<span id="shown" role="status"></span></p>
<table id="pairs">
<thead>
<tr class="incidence"><th colspan="2">diffuser</th><th colspan="3">normal incidence</th><th colspan="3">30° incidence</th><th class="pictures" rowspan="3">pictures</th></tr>
<tr class="names">
<th data-key="x"><button type="button">X (deg)</button></th>
<th data-key="y"><button type="button">Y (deg)</button></th>
<th data-key="fwhm-x-0"><button type="button">FWHM x (deg)</button></th>
<th data-key="fwhm-y-0"><button type="button">FWHM y (deg)</button></th>
<th data-key="leaving-0"><button type="button">leaving the plate</button></th>
<th data-key="fwhm-x-30"><button type="button">FWHM x (deg)</button></th>
<th data-key="fwhm-y-30"><button type="button">FWHM y (deg)</button></th>
<th data-key="leaving-30"><button type="button">leaving the plate</button></th>
</tr>
<tr class="filters">
<th><input data-key="x" aria-label="filter X"></th><th><input data-key="y" aria-label="filter Y"></th>
<th><input data-key="fwhm-x-0" aria-label="filter FWHM x at normal incidence"></th>
<th><input data-key="fwhm-y-0" aria-label="filter FWHM y at normal incidence"></th>
<th><input data-key="leaving-0" aria-label="filter leaving the plate at normal incidence"></th>
<th><input data-key="fwhm-x-30" aria-label="filter FWHM x at 30 degrees"></th>
<th><input data-key="fwhm-y-30" aria-label="filter FWHM y at 30 degrees"></th>
<th><input data-key="leaving-30" aria-label="filter leaving the plate at 30 degrees"></th>
</tr>
</thead>
<tbody>
{rows}
</tbody>
</table>

<h2 id="overview">Every pair on one scale</h2>
<figure class="overview">
<figcaption>Every listed pair's far field at normal incidence on one shared scale, the whole
forward hemisphere (θx and θy from −90° to 90° in every tile), so that pairs compare by
size; drawn by <code>diffuser-preview.exe --all --png overview.png --same-scale</code> (at its own
size: scroll it sideways in a narrow window). Over each tile its pair (X, Y); under it the
FWHM along x × y <b>traced</b> through this package's DLL (with {rays} rays, so with a little
noise, unlike the table's model figures), then the half span the tile shows on both axes
(±90.0°, the whole hemisphere) and <b>T</b>, the share of the rays the diffuser transmitted
in that trace. A pattern too small to see at that scale has an inset of the model's pattern
at its own scale, its half span written in white beside it.</figcaption>
<div class="pan"><a href="catalogue/overview.png"><img class="overview" src="catalogue/overview.png"
alt="Every listed pair's far field on one scale" width="{ow}" height="{oh}"
data-along-x="{ox}" data-along-y="{oy}"></a></div>
</figure>

<h2 id="pictures">Each pair's pictures</h2>
<div class="figures">
{pictures}
</div>
<p>Generated by the package's build from the preview's runs (<code>diffuser-preview.exe --all
--format csv --rays {raw_rays} --seed {seed} --incidence 0</code> and <code>--incidence 30</code>,
and <code>-x X -y Y --rays {raw_rays} --png ... --true-shape --plot ...</code> per pair, whose
reports give the widths).
Re-measure any row with, for example, <code>diffuser-preview.exe -x 60 -y 1 --rays {raw_rays}</code>.</p>
<output id="layout"></output>
<script>
{script}
</script>
</body>
</html>
"""

SCRIPT = r"""
"use strict";
(function () {
  var table = document.getElementById("pairs");
  var body = table.tBodies[0];
  var rows = Array.prototype.slice.call(body.rows);
  var keys = ["x", "y", "fwhm-x-0", "fwhm-y-0", "leaving-0", "fwhm-x-30", "fwhm-y-30", "leaving-30"];
  // A row's figure for a column key, as a number (NaN where there is no width).
  function value(row, key) {
    var text = row.cells[keys.indexOf(key)].getAttribute("data-v");
    return text === "" ? NaN : parseFloat(text);
  }
  function sortBy(key, order) {
    var sign = order === "descending" ? -1 : 1;
    rows.sort(function (a, b) {
      var u = value(a, key), v = value(b, key);
      if (isNaN(u) || isNaN(v)) return isNaN(u) - isNaN(v);  // no width: always last
      return sign * (u - v) || (value(a, "x") - value(b, "x")) || (value(a, "y") - value(b, "y"));
    });
    rows.forEach(function (row) { body.appendChild(row); });
    table.querySelectorAll("th[data-key]").forEach(function (th) {
      if (th.getAttribute("data-key") === key) th.setAttribute("aria-sort", order);
      else th.removeAttribute("aria-sort");
    });
  }
  // A number as typed: digits with at most one decimal point (a comma reads as one), and
  // nothing else; NaN for anything else ("10..40", "5x", "").
  var NUMBER = "([0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)";
  function number(text) {
    var t = String(text).trim().replace(",", ".");
    return new RegExp("^" + NUMBER + "$").test(t) ? parseFloat(t) : NaN;
  }
  // "60", ">=30", "<5", "10-40", "10..40", "10 to 40": a test of a number; null for an
  // empty filter, undefined for one not understood. `exact`: a number must match exactly
  // (the angles X and Y, which the DLL compares exactly), else within 0.5 % (a figure).
  function condition(text, exact) {
    text = text.trim().replace(/,/g, ".");
    if (text === "") return null;
    var m = new RegExp("^(<=|>=|<|>|=)?\\s*" + NUMBER + "$").exec(text);
    if (m) {
      var n = parseFloat(m[2]);
      switch (m[1]) {
        case "<": return function (v) { return v < n; };
        case "<=": return function (v) { return v <= n; };
        case ">": return function (v) { return v > n; };
        case ">=": return function (v) { return v >= n; };
        default: return exact ? function (v) { return v === n; }
                              : function (v) { return Math.abs(v - n) <= 0.005 * n + 1e-9; };
      }
    }
    m = new RegExp("^" + NUMBER + "\\s*(?:-|\\.\\.|to)\\s*" + NUMBER + "$").exec(text);
    if (m) {
      var lo = parseFloat(m[1]), hi = parseFloat(m[2]);
      if (lo <= hi) return function (v) { return v >= lo && v <= hi; };
    }
    return undefined;
  }
  function filter() {
    var tests = [], wrong = [];
    table.querySelectorAll("thead input").forEach(function (input) {
      var key = input.getAttribute("data-key");
      var test = condition(input.value, key === "x" || key === "y");
      input.setAttribute("aria-invalid", test === undefined ? "true" : "false");
      if (test === undefined) wrong.push(input.getAttribute("aria-label").replace(/^filter /, "") + ": \u201c" + input.value.trim() + "\u201d");
      else if (test) tests.push([key, test]);
    });
    var shown = 0;
    rows.forEach(function (row) {
      var keep = tests.every(function (t) { var v = value(row, t[0]); return !isNaN(v) && t[1](v); });
      row.hidden = !keep;
      shown += keep;
    });
    document.getElementById("shown").textContent = shown + " of " + rows.length + " pairs shown." +
        (wrong.length ? " Not understood, so not applied: " + wrong.join(", ") +
                        " (a number, a bound such as >=30 or a range such as 10-40)." : "");
  }
  table.querySelectorAll("th[data-key] button").forEach(function (button) {
    button.addEventListener("click", function () {
      var th = button.parentNode;
      sortBy(th.getAttribute("data-key"), th.getAttribute("aria-sort") === "ascending" ? "descending" : "ascending");
    });
  });
  table.querySelectorAll("thead input").forEach(function (input) { input.addEventListener("input", filter); });

  // The pair finder: the nearest pairs by the logarithmic distance of the model's widths
  // from the wanted ones, at the chosen incidence. A width marked as reaching the horizon
  // counts as its number; one with no number (180 in data-v) and no light are left out.
  // Within 10 %: both widths between 0.9 and 1.1 times the wanted ones.
  var CLOSE = 0.1;
  function clearFound(message) {
    var out = document.getElementById("found");
    out.tBodies[0].textContent = "";
    out.hidden = true;
    document.getElementById("finder-result").textContent = message;
  }
  function find(wantX, wantY, incidence) {
    if (!(wantX > 0 && wantY > 0 && wantX <= 180 && wantY <= 180)) {
      clearFound("Not understood: give each wanted width as a number of degrees above 0 and at most 180.");
      return;
    }
    var scored = [];
    rows.forEach(function (row) {
      var x = value(row, "fwhm-x-" + incidence), y = value(row, "fwhm-y-" + incidence);
      var noNumber = function (k) { return row.cells[keys.indexOf(k + incidence)].getAttribute("data-printed").indexOf(" deg") < 0; };
      if (isNaN(x) || isNaN(y) || noNumber("fwhm-x-") || noNumber("fwhm-y-")) return;
      var d = Math.sqrt(Math.pow(Math.log(x / wantX), 2) + Math.pow(Math.log(y / wantY), 2));
      scored.push([d, row, x, y]);
    });
    scored.sort(function (a, b) { return a[0] - b[0]; });
    var out = document.getElementById("found");
    var tbody = out.tBodies[0];
    tbody.textContent = "";
    var column = incidence === "30" ? 5 : 2;
    var close = function (s) { return Math.abs(s[2] / wantX - 1) <= CLOSE + 1e-12 && Math.abs(s[3] / wantY - 1) <= CLOSE + 1e-12; };
    var where = (incidence === "30" ? "at 30° incidence" : "at normal incidence");
    var wanted = wantX + "° × " + wantY + "° " + where;
    document.getElementById("finder-result").textContent = !scored.length ? "No listed pair has both widths " + where + "."
        : close(scored[0]) ? "Nearest listed pairs for " + wanted + ", nearest first:"
        : "Nothing close: no listed pair comes within 10 % of " + wanted +
          " along both axes. The nearest, for what they are worth:";
    scored.slice(0, 5).forEach(function (s, k) {
      var row = s[1], tr = document.createElement("tr");
      if (k === 0) tr.className = "best";
      tr.setAttribute("data-x", row.getAttribute("data-x"));
      tr.setAttribute("data-y", row.getAttribute("data-y"));
      if (close(s)) tr.classList.add("close");
      var pair = document.createElement("td"), link = document.createElement("a");
      link.href = "#pair-" + row.getAttribute("data-x") + "x" + row.getAttribute("data-y");
      link.textContent = "(" + row.getAttribute("data-x") + ", " + row.getAttribute("data-y") + ")";
      pair.appendChild(link);
      tr.appendChild(pair);
      [column, column + 1, column + 2].forEach(function (c) {
        var td = row.cells[c].cloneNode(true);
        td.removeAttribute("data-v");
        tr.appendChild(td);
      });
      [(s[2] / wantX).toFixed(2), (s[3] / wantY).toFixed(2)].forEach(function (t) {
        var td = document.createElement("td");
        td.textContent = t;
        tr.appendChild(td);
      });
      var td = document.createElement("td"), a = document.createElement("a");
      td.className = "pictures";
      a.href = "#pair-" + row.getAttribute("data-x") + "x" + row.getAttribute("data-y");
      a.textContent = "pictures";
      td.appendChild(a);
      tr.appendChild(td);
      tbody.appendChild(tr);
    });
    out.hidden = false;
  }
  document.getElementById("finder-form").addEventListener("submit", function (event) {
    event.preventDefault();
    find(number(document.getElementById("want-x").value), number(document.getElementById("want-y").value),
         document.getElementById("want-incidence").value);
  });
  // A wanted width that the browser cannot read as a number (its value is then empty)
  // clears the results at once, rather than leaving an old answer under a new question.
  ["want-x", "want-y"].forEach(function (id) {
    document.getElementById(id).addEventListener("input", function (event) {
      if (isNaN(number(event.target.value))) clearFound("");
    });
  });

  // What the fragment asks for.
  var asked = {};
  location.hash.replace(/^#/, "").split("&").forEach(function (part) {
    var at = part.indexOf("=");
    if (part) asked[decodeURIComponent(at < 0 ? part : part.slice(0, at))] = at < 0 ? "" : decodeURIComponent(part.slice(at + 1));
  });
  table.querySelectorAll("thead input").forEach(function (input) {
    var text = asked["filter-" + input.getAttribute("data-key")];
    if (text !== undefined) input.value = text;
  });
  filter();
  if (keys.indexOf(asked.sort) >= 0) sortBy(asked.sort, asked.order === "desc" ? "descending" : "ascending");
  if (asked.find) {
    var want = asked.find.split(",");
    document.getElementById("want-x").value = want[0];
    document.getElementById("want-y").value = want[1];
    document.getElementById("want-incidence").value = want[2] === "30" ? "30" : "0";
    find(number(want[0]), number(want[1]), want[2] === "30" ? "30" : "0");
  }
  if ("measure" in asked) {
    // The layout as drawn, for checking: the page's width against the window's, and each
    // picture's size on the page.
    var pictures = Array.prototype.map.call(document.querySelectorAll("img"), function (img) {
      var box = img.getBoundingClientRect();
      return {src: img.getAttribute("src"), width: box.width, height: box.height};
    });
    // The header stays: scrolled to the middle of the table, it is still at the top.
    window.scrollTo(0, table.offsetTop + table.offsetHeight / 2);
    var headTop = table.tHead.getBoundingClientRect().top;
    var scrolled = window.scrollY;
    window.scrollTo(0, 0);
    document.getElementById("layout").textContent = JSON.stringify({
      window: window.innerWidth, page: document.documentElement.scrollWidth,
      table: table.getBoundingClientRect().width, found: document.getElementById("found").getBoundingClientRect().width,
      firstColumn: table.tBodies[0].rows[0].cells[0].getBoundingClientRect().left,
      scrolled: scrolled, headTop: headTop, pictures: pictures});
  }
})();
"""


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
