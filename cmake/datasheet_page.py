"""The datasheet's page (CATALOGUE.html): its HTML and style sheet, with the places that
make-datasheet.py fills in (str.format: the table's rows, the pictures, the figures' notes
and the script)."""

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
