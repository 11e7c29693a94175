#!/usr/bin/env python3
"""Writes the package's datasheet, CATALOGUE.html, and its pictures (catalogue/*.png) from
runs of the preview program: every listed pair's far-field widths and transmitted
fraction at normal and at 30 degrees incidence (`--all --format csv`), and one heat map
and one profile plot per pair (`--png`, `--plot`).

    make-datasheet.py --run "wine-run.sh PREFIX" --preview diffuser-preview.exe
                      --out STAGE --rays N --product NAME --version X.Y.Z

--run is the command that runs the Windows program (its words split on spaces), so the
figures are those of the program the package ships, run as a Windows user runs it.
"""
import argparse
import csv
import html
import io
import math
import os
import shlex
import subprocess
import sys
import time

INCIDENCES = (0, 30)
SEED = 1


def run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.exit("failed (exit %d): %s\n%s" % (done.returncode, " ".join(command),
                                               done.stderr.decode(errors="replace")))
    return done.stdout.decode("utf-8")


def measured(value, error):
    """A width and its standard error, the error to two significant digits and the
    width to the same decimal place, as the preview prints them."""
    value, error = float(value), float(error)
    if not (math.isfinite(value) and math.isfinite(error)) or error <= 0:
        return "not found"
    places = max(0, 1 - int(math.floor(math.log10(error))))
    return "%.*f ± %.*f" % (places, value, places, error)


def table(program, rays, incidence):
    out = run(program + ["--all", "--format", "csv", "--rays", str(rays), "--seed", str(SEED),
                         "--incidence", str(incidence)])
    rows = list(csv.DictReader(io.StringIO(out.replace("\r", ""))))
    if not rows:
        sys.exit("the preview's --all table is empty")
    return rows


def name(x, y):
    return "%sx%s" % (x, y)


def page(args, tables, seconds):
    rows = []
    for normal, oblique in zip(*tables):
        x, y = normal["x_deg"], normal["y_deg"]
        cells = ['<td class="x">%s</td><td class="y">%s</td>' % (x, y)]
        for angle, row in zip(INCIDENCES, (normal, oblique)):
            plate = float(row["transmitted"]) - float(row["lost_tir"])
            cells.append('<td class="fwhm-x i%d">%s</td><td class="fwhm-y i%d">%s</td>'
                         '<td class="transmitted i%d">%.4f</td>' % (
                             angle, measured(row["fwhm_x_deg"], row["fwhm_x_err_deg"]),
                             angle, measured(row["fwhm_y_deg"], row["fwhm_y_err_deg"]),
                             angle, plate))
        pictures = "".join(
            '<a href="catalogue/%s-%s.png"><img src="catalogue/%s-%s.png" alt="%s of the %s° × %s° diffuser" class="%s"></a>'
            % (kind, name(x, y), kind, name(x, y), what, x, y, kind)
            for kind, what in (("heat", "Far field"), ("profiles", "x and y profiles")))
        cells.append('<td class="pictures">%s</td>' % pictures)
        rows.append('<tr data-x="%s" data-y="%s">%s</tr>' % (x, y, "".join(cells)))
    heads = "".join(
        '<th>FWHM x (deg)</th><th>FWHM y (deg)</th><th>transmitted</th>' for _ in INCIDENCES)
    million = args.rays / 1e6
    rays_text = ("%g million" % million) if args.rays >= 100000 else str(args.rays)
    return """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Elliptical Diffuser: datasheet ({version})</title>
<style>
body {{ font-family: Segoe UI, Helvetica, Arial, sans-serif; line-height: 1.4;
       max-width: 74em; margin: 2em auto; padding: 0 1em; color: #1b1b1b; }}
h1, h2 {{ color: #1f3b57; }}
p.version {{ color: #555; margin-top: -0.6em; }}
table {{ border-collapse: collapse; margin: 1em 0; font-size: 0.92em; }}
th, td {{ border: 1px solid #d0d7de; padding: 0.2em 0.5em; }}
th {{ background: #f4f6f8; }}
td {{ text-align: right; white-space: nowrap; font-variant-numeric: tabular-nums; }}
td.pictures {{ text-align: left; }}
td.pictures img {{ height: 90px; width: auto; margin-right: 0.3em; vertical-align: middle; }}
code {{ font-family: Consolas, Menlo, monospace; background: #f4f6f8; padding: 0 0.2em; }}
</style>
</head>
<body>
<h1>Elliptical Diffuser: datasheet</h1>
<p class="version">{product} {version}, for 64-bit Windows</p>
<p>Every angle pair the DLL accepts (parameter 1, X direction angle; parameter 2, Y direction
angle; degrees), as measured by this package's <code>diffuser-preview.exe</code> with this
package's <code>EllipticalDiffuser.dll</code>. The preview sends a collimated beam from air
onto a plate of index 1.5 carrying the diffuser on its front face; the light leaves through
the flat back face into air. Each pair was traced with {rays} rays (seed {seed}), at normal
incidence and at 30° incidence (the beam arriving from the +x side, azimuth 0). See the user
guide (<a href="USER-GUIDE.html#what-the-two-angles-mean">What the two angles mean</a>) for
what the widths mean.</p>
<ul>
<li><b>FWHM x, FWHM y</b>: the full width at half maximum of the far-field radiant intensity
along x and along y through the pattern's centre, with its standard error (a jackknife over
ten batches of rays).</li>
<li><b>transmitted</b>: the share of the beam that leaves the plate in the model: the
diffuser's own transmittance test (the DLL drops the rays its facets reflect) and the rays
the back face totally reflects are taken off; the back face's own Fresnel reflection (about
4 % at normal incidence) is <b>not</b> taken off, since the plate model does not trace it.
Its binomial standard error is about 0.0002 at {rays} rays.</li>
<li><b>Pictures</b>: the far field at normal incidence as a heat map and its x and y profiles
(click for the full size). Each heat map is scaled to its own pattern (its axes are
labelled), so compare the tiles by their labels, not by their size on the page.</li>
<li><b>not found</b>: the preview found no half-maximum crossing along that axis at that
incidence (its report says "not found" too), so no width is given.</li>
<li><b>Pairs that are not listed</b> are not an error: the DLL then acts as a nearly specular
0.01° × 0.01° diffuser, and rays pass almost undeviated. Pairs are compared exactly: 60 is
listed, 60.0000001 is not.</li>
</ul>
<table>
<thead>
<tr><th rowspan="2">X (deg)</th><th rowspan="2">Y (deg)</th><th colspan="3">normal incidence</th><th colspan="3">30° incidence</th><th rowspan="2">far field and profiles (normal incidence)</th></tr>
<tr>{heads}</tr>
</thead>
<tbody>
{rows}
</tbody>
</table>
<p>Generated by the package's build from the preview's runs (<code>diffuser-preview.exe --all
--format csv --rays {raw_rays} --seed {seed} --incidence 0</code> and <code>--incidence 30</code>,
and <code>-x X -y Y --rays {raw_rays} --png ... --plot ...</code> per pair) in {seconds:.0f} s.
Re-measure any row with, for example, <code>diffuser-preview.exe -x 60 -y 1 --rays {raw_rays}</code>.</p>
</body>
</html>
""".format(version=html.escape(args.version), product=html.escape(args.product),
           rays=rays_text, raw_rays=args.rays, seed=SEED, heads=heads,
           rows="\n".join(rows), seconds=seconds)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--run", default="")
    parser.add_argument("--preview", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--rays", type=int, default=1000000)
    parser.add_argument("--product", default="Elliptical Diffuser")
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    program = shlex.split(args.run) + [args.preview]

    start = time.monotonic()
    tables = [table(program, args.rays, incidence) for incidence in INCIDENCES]
    if [(r["x_deg"], r["y_deg"]) for r in tables[0]] != [(r["x_deg"], r["y_deg"]) for r in tables[1]]:
        sys.exit("the two --all tables list different pairs")
    pictures = os.path.join(args.out, "catalogue")
    os.makedirs(pictures, exist_ok=True)
    for row in tables[0]:
        x, y = row["x_deg"], row["y_deg"]
        run(program + ["-x", x, "-y", y, "--rays", str(args.rays), "--seed", str(SEED),
                       "--png", os.path.join(pictures, "heat-%s.png" % name(x, y)),
                       "--plot", os.path.join(pictures, "profiles-%s.png" % name(x, y))])
    seconds = time.monotonic() - start
    target = os.path.join(args.out, "CATALOGUE.html")
    with open(target + ".partial", "w", encoding="utf-8", newline="\r\n") as f:
        f.write(page(args, tables, seconds))
    os.replace(target + ".partial", target)
    print("wrote %s (%d pairs, %d rays each, %.0f s)" % (target, len(tables[0]), args.rays, seconds))


if __name__ == "__main__":
    main()
