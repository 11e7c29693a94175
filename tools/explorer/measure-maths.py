#!/usr/bin/env python3
"""The maths difference the explorer page states: every listed pair's figures at several
incidences, azimuths and indices from the page's WebAssembly module (musl's maths, run in
node) against explorer-figures (this build's C runtime: glibc on Linux), the largest
difference of each figure written as JSON for the page (maths-difference.json)."""
import argparse
import json
import math
import pathlib
import subprocess

INCIDENCES = [0, 30, 60, 80]
BEAMS = [(0, 1.5), (90, 1.5), (0, 1.9), (90, 1.9)]
FIELDS = ["x", "y", "incidence", "azimuth", "index", "transmitted", "internal", "out", "centreX", "centreY",
          "fwhmX", "fwhmY", "peak", "inside"]

NODE_SCRIPT = r"""
const createExplorer = require(process.argv[1]);
createExplorer().then(M => {
  const line = M.cwrap('explorer_figure_line', 'string', ['number', 'number', 'number', 'number', 'number']);
  const pairs = JSON.parse(M.cwrap('explorer_listed_pairs', 'string', [])());
  const [azimuth, index] = [Number(process.argv[2]), Number(process.argv[3])];
  for (const incidence of process.argv.slice(4).map(Number))
    for (const [x, y] of pairs) console.log(line(x, y, incidence, azimuth, index));
});
"""


def rows(text):
    return [dict(zip(FIELDS, map(float, line.split()))) for line in text.splitlines() if line.strip()]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--node", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--native", required=True, help="explorer-figures of the build to compare with")
    parser.add_argument("--run", default="", help="command to run it under (Wine for the Windows build)")
    parser.add_argument("--against", default="the Linux build's (glibc)", help="what it is, for the text")
    parser.add_argument("--platform", default="linux", help="the comparison's name in the file (linux, windows)")
    parser.add_argument("--out", required=True)
    a = parser.parse_args()
    worst = {"width": [0.0, None], "centre": [0.0, None], "share": [0.0, None], "peak": [0.0, None],
             "inside": [0.0, None]}
    cases = 0
    for azimuth, index in BEAMS:
        args = [str(azimuth), str(index)] + [str(i) for i in INCIDENCES]
        page = rows(subprocess.run([a.node, "-e", NODE_SCRIPT, str(pathlib.Path(a.module).resolve())] + args,
                                   check=True, capture_output=True, text=True).stdout)
        native = rows(subprocess.run(a.run.split() + [a.native] + args, check=True, capture_output=True,
                                     text=True).stdout)
        assert len(page) == len(native) and page, "the page and the native build measured different cases"
        for p, n in zip(page, native):
            cases += 1
            case = f"({p['x']:g}, {p['y']:g}) at {p['incidence']:g} deg from azimuth {azimuth}, index {index}"

            def note(kind, value):
                if value > worst[kind][0]:
                    worst[kind] = [value, case]

            for f in ("fwhmX", "fwhmY"):
                if math.isnan(p[f]) != math.isnan(n[f]):
                    raise SystemExit(f"{case}: {f} found on one platform only")
                if not math.isnan(p[f]):
                    note("width", abs(p[f] - n[f]) / n[f])
            note("centre", max(abs(p["centreX"] - n["centreX"]), abs(p["centreY"] - n["centreY"])))
            note("share", max(abs(p[f] - n[f]) for f in ("transmitted", "internal", "out")))
            if n["peak"] > 0:
                note("peak", abs(p["peak"] - n["peak"]) / n["peak"])
            note("inside", abs(p["inside"] - n["inside"]))
    result = {k: {"value": v[0], "case": v[1]} for k, v in worst.items()}
    result["cases"] = cases
    result["against"] = a.against
    # The file keeps one comparison per platform (--platform), and the page's text states them all.
    out = pathlib.Path(a.out)
    held = json.loads(out.read_text(encoding="utf-8")) if out.exists() else {}
    platforms = held.get("platforms", {})
    platforms[a.platform] = result
    lines = []
    for name in sorted(platforms, key=lambda n: n != "windows"):
        r = platforms[name]
        lines.append(f"from {r['against']} by at most {r['width']['value'] * 100:.2g} % in width, "
                     f"{r['centre']['value']:.2g} deg in centre, {r['share']['value']:.2g} in a share, "
                     f"{r['peak']['value'] * 100:.2g} % in peak and {r['inside']['value']:.2g} in the share inside "
                     f"the contour")
    text = ("The page computes with its browser module's maths (musl's), the Windows DLL with the UCRT's and the Linux "
            "build with glibc's, and the accept rule depends on the platform's rounding. Measured over the 47 listed "
            f"pairs at {', '.join(map(str, INCIDENCES))} deg incidence, from azimuths 0 and 90, on indices 1.5 and 1.9 "
            f"({cases} cases), the page's figures differ " + "; and ".join(lines) + ".")
    held = {"platforms": platforms, "incidences": INCIDENCES, "beams": [{"azimuth": az, "index": n} for az, n in BEAMS],
            "text": text}
    out.write_text(json.dumps(held, indent=1, sort_keys=True) + "\n", encoding="utf-8")
    print(text)


if __name__ == "__main__":
    main()
