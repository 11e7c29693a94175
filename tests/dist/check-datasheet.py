#!/usr/bin/env python3
"""Checks the package's datasheet, CATALOGUE.html: one row for every pair of the
library's angle catalogue (as diffuser-records prints it) and no other, every figure
parses (positive widths, fractions between 0 and 1), every row links its pictures and they
are files of the package, the page says the package's DLL passed the verdict, and a few
pairs computed again by the package's own diffuser-preview.exe under Wine give the same
model figures to the last digit the datasheet prints. A width that reaches the horizon
reads so, and then the preview must say so too.

    check-datasheet.py --datasheet CATALOGUE.html --records diffuser-records
                       --run "wine-run.sh PREFIX" --preview diffuser-preview.exe
                       --pairs 0.5x0.5,1x60,60x1,100x100
"""
import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile

INCIDENCES = (0, 30)
faults = []


def listed_pairs(records):
    with tempfile.TemporaryDirectory() as work:
        catalogue = os.path.join(work, "catalogue.md")
        subprocess.run([records, "catalogue", catalogue], check=True, stdout=subprocess.DEVNULL)
        lines = open(catalogue, encoding="utf-8").read().splitlines()
    pairs = []
    for line in lines:
        m = re.match(r"^\| *([0-9.]+) *\| *([0-9., ]+?) *\|$", line.strip())
        if m:
            pairs += [(m.group(1), y.strip()) for y in m.group(2).split(",")]
    if not pairs:
        sys.exit("no pairs in the catalogue %s prints" % records)
    return pairs


def figure(text):
    """(value, error, decimals) of "65.71 ± 0.47" (the CSV writes "65.71 +/- 0.47"), or of
    a fraction "0.9507"."""
    m = re.fullmatch(r"([0-9]+(?:\.([0-9]+))?)(?: (?:±|\+/-) ([0-9]+(?:\.[0-9]+)?))?", text.strip())
    if not m:
        return None
    return float(m.group(1)), float(m.group(3)) if m.group(3) else None, len(m.group(2) or "")


def rows(page):
    found = {}
    for m in re.finditer(r'<tr data-x="([^"]+)" data-y="([^"]+)">(.*?)</tr>', page, re.S):
        pair = (m.group(1), m.group(2))
        cells = dict(re.findall(r'<td class="([a-z-]+ i[0-9]+)"[^>]*>([^<]*)</td>', m.group(3)))
        # The row links its pictures, which are further down the page.
        link = re.search(r'href="#(pair-[^"]+)"', m.group(3))
        figure = re.search(r'<figure class="pair" id="%s">(.*?)</figure>' % re.escape(link.group(1)), page,
                           re.S) if link else None
        pictures = re.findall(r'src="([^"]+)"', figure.group(1)) if figure else []
        if pair in found:
            faults.append("two rows for %s x %s" % pair)
        found[pair] = (cells, pictures)
    return found


def check_row(pair, cells, pictures, folder):
    for angle in INCIDENCES:
        for kind in ("fwhm-x", "fwhm-y"):
            if cells.get("%s i%d" % (kind, angle)) == "reaches the horizon":
                continue
            f = figure(cells.get("%s i%d" % (kind, angle), ""))
            if f is None or f[1] is not None or not f[0] > 0:
                faults.append("%s x %s: %s at %d deg does not parse: %r"
                              % (pair + (kind, angle, cells.get("%s i%d" % (kind, angle)))))
        f = figure(cells.get("leaving i%d" % angle, ""))
        if f is None or not 0 < f[0] <= 1:
            faults.append("%s x %s: the share leaving the plate at %d deg is not a fraction" % (pair + (angle,)))
    if len(pictures) != 3:
        faults.append("%s x %s: %d pictures, not two heat maps (0 and 30 deg) and a profile plot"
                      % (pair + (len(pictures),)))
    for src in pictures:
        if not os.path.isfile(os.path.join(folder, src)):
            faults.append("%s x %s: no picture %s in the package" % (pair + (src,)))


def remeasure(program, pair, rays, angle):
    command = program + ["-x", pair[0], "-y", pair[1], "--rays", str(rays), "--seed", "1",
                         "--incidence", str(angle), "--csv", "-"]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = done.stdout.decode("utf-8").replace("\r", "")
    report = done.stderr.decode("utf-8").replace("\r", "")
    if done.returncode != 0:
        sys.exit("exit %d: %s\n%s" % (done.returncode, " ".join(command), report))
    width = {k: re.search(r"^model FWHM %s: +(.*?)(?: deg)?$" % k, report, re.M) for k in "xy"}
    shares = re.search(r"^model shares: +([0-9.]+) transmitted by the diffuser, ([0-9.]+) lost to TIR "
                       r"at the back face, ([0-9.]+) out of the plate$", report, re.M)
    if not all(width.values()) or not shares:
        sys.exit("cannot read the preview's figures for %s x %s:\n%s%s" % (pair + (out[:2000], report)))
    def number(m):
        # The datasheet says "reaches the horizon" for a width the horizon's cosine ends too.
        if "reaches the horizon" in m.group(1) or "ended by the horizon's cosine" in m.group(1):
            return "reaches the horizon"
        f = figure(m.group(1))
        return f[0] if f else m.group(1)
    return {"fwhm-x": number(width["x"]), "fwhm-y": number(width["y"]), "leaving": float(shares.group(3))}


def main():
    parser = argparse.ArgumentParser()
    for option in ("--datasheet", "--records", "--run", "--preview", "--pairs"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    page = open(args.datasheet, encoding="utf-8").read()
    folder = os.path.dirname(args.datasheet)
    rays = re.search(r"--rays ([0-9]+)", page)
    if not rays or not re.search(r"traced with [^<]* rays \(seed 1\)", page):
        sys.exit("%s does not state its ray count and seed" % args.datasheet)
    rays = int(rays.group(1))
    if "scatters as the model" not in page or "does not scatter as the model" in page:
        faults.append("the page does not say that the package's DLL passed the verdict")

    listed = listed_pairs(args.records)
    found = rows(page)
    for pair in listed:
        if pair not in found:
            faults.append("no row for the listed pair %s x %s" % pair)
        else:
            check_row(pair, *found[pair], folder)
    for pair in found:
        if pair not in listed:
            faults.append("a row for %s x %s, which is not listed" % pair)

    program = shlex.split(args.run) + [args.preview]
    compared = 0
    for text in args.pairs.split(","):
        pair = tuple(text.split("x"))
        if pair not in found:
            faults.append("cannot re-measure %s x %s: no row" % pair)
            continue
        for angle in INCIDENCES:
            again = remeasure(program, pair, rays, angle)
            for kind, value in again.items():
                text = found[pair][0].get("%s i%d" % (kind, angle), "")
                shown = figure(text)
                if shown is None or isinstance(value, str):
                    if not (text == value == "reaches the horizon"):
                        faults.append("%s x %s at %d deg: %s %r in the datasheet, %r re-measured"
                                      % (pair + (angle, kind, text, value)))
                    compared += 1
                    continue
                # Same program, rays and seed: only the last printed digit may round differently.
                if abs(shown[0] - value) > 1.01 * 10 ** -shown[2]:
                    faults.append("%s x %s at %d deg: %s %g in the datasheet, %g re-measured"
                                  % (pair + (angle, kind, shown[0], value)))
                compared += 1
    if faults:
        sys.exit("%s:\n  %s" % (args.datasheet, "\n  ".join(faults)))
    print("%d rows as listed; %d figures re-measured alike at %d rays"
          % (len(found), compared, rays))


if __name__ == "__main__":
    main()
