#!/usr/bin/env python3
"""Checks the package's datasheet, CATALOGUE.html: one row for every pair of the
library's angle catalogue (as diffuser-records prints it) and no other, every figure
parses (positive widths, fractions between 0 and 1), every row links its pictures and they
are files of the package, the page says the package's DLL passed the verdict, and a few
pairs computed again by the package's own diffuser-preview.exe under Wine give the same
model figures to the last digit the datasheet prints. One answer for each width: the table
gives it as the preview's report prints it (the same words, re-measured), a width the
report qualifies in words carries a mark whose note quotes those words, and every pair's
heat map states the table's widths in its title.

    check-datasheet.py --datasheet CATALOGUE.html --records diffuser-records
                       --run "wine-run.sh PREFIX" --preview diffuser-preview.exe
                       --pairs 0.5x0.5,1x60,60x1,100x100
"""
import argparse
import html
import os
import re
import shlex
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake"))
from script_common import png_texts  # noqa: E402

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
        # Each figure cell: its visible text (a mark's link taken apart), the preview's words
        # as printed (data-printed) and the note its mark points to.
        cells = {}
        for c in re.finditer(r'<td class="([a-z-]+ i[0-9]+)"([^>]*)>(.*?)</td>', m.group(3)):
            printed = re.search(r'data-printed="([^"]*)"', c.group(2))
            mark = re.search(r'<a class="mark" href="#([^"]+)">', c.group(3))
            cells[c.group(1)] = html.unescape(re.sub(r"<a class=\"mark\".*?</a>", "", c.group(3)))
            cells[c.group(1) + " printed"] = html.unescape(printed.group(1)) if printed else None
            cells[c.group(1) + " note"] = mark.group(1) if mark else None
        # The row links its pictures, which are further down the page.
        link = re.search(r'href="#(pair-[^"]+)"', m.group(3))
        figure = re.search(r'<figure class="pair" id="%s">(.*?)</figure>' % re.escape(link.group(1)), page,
                           re.S) if link else None
        pictures = re.findall(r'src="([^"]+)"', figure.group(1)) if figure else []
        if pair in found:
            faults.append("two rows for %s x %s" % pair)
        found[pair] = (cells, pictures)
    return found


def note_words(page, note):
    """The words a mark's note quotes."""
    m = re.search(r'<li id="%s">.*?<q>(.*?)</q></li>' % re.escape(note), page, re.S)
    return html.unescape(m.group(1)) if m else None


def split_printed(printed):
    """(number, words) of a width as the preview's report prints it: "62.94 deg, reaches
    the horizon (...)" gives (62.94, "reaches the horizon (...)"), "66.03 deg" (66.03, None),
    words alone (None, words)."""
    m = re.fullmatch(r"([0-9]+(?:\.[0-9]*)?) deg(?:,? *(.*))?", printed)
    return (float(m.group(1)), m.group(2) or None) if m else (None, printed)


def check_width(page, pair, angle, kind, cells):
    """A width cell: its number parses, is the printed one to four significant digits (zeros
    kept), and it carries a mark exactly when the preview adds words, the note quoting them."""
    key = "%s i%d" % (kind, angle)
    printed = cells.get(key + " printed")
    where = "%s x %s: %s at %d deg" % (pair + (kind, angle))
    if printed is None:
        faults.append("%s: no width as the preview prints it" % where)
        return
    number, words = split_printed(printed)
    shown = figure(cells.get(key, ""))
    if number is not None:
        if shown is None or shown[1] is not None or not shown[0] > 0:
            faults.append("%s does not parse: %r" % (where, cells.get(key)))
        elif abs(shown[0] - number) > 0.51 * 10 ** -shown[2] or len(cells[key].replace(".", "").lstrip("0")) != 4:
            faults.append("%s: %s in the table, the preview printed %s" % (where, cells[key], printed))
    elif cells.get(key) != words:
        faults.append("%s: %r in the table, the preview printed %r" % (where, cells.get(key), printed))
    note = cells.get(key + " note")
    if (note is None) != (words is None):
        faults.append("%s: %s, yet the preview printed %r" % (where, "no mark" if note is None else "a mark", printed))
    elif note is not None and note_words(page, note) != words:
        faults.append("%s: its mark's note says %r, the preview %r" % (where, note_words(page, note), words))


def check_titles(pair, cells, pictures, folder):
    """Each heat map's title states the table's two widths at its incidence, and the words
    the table marks."""
    for angle in INCIDENCES:
        src = [p for p in pictures if os.path.basename(p) == ("heat-%sx%s.png" % pair if angle == 0 else
                                                                "heat%d-%sx%s.png" % ((angle,) + pair))]
        if not src or not os.path.isfile(os.path.join(folder, src[0])):
            continue  # check_row reports the missing picture
        title = png_texts(os.path.join(folder, src[0])).get("Title", "")
        for kind, axis in (("fwhm-x", "x"), ("fwhm-y", "y")):
            printed = cells.get("%s i%d printed" % (kind, angle)) or ""
            number, words = split_printed(printed)
            # The number as the preview printed it (its trailing zeros kept), with a degree sign.
            said = (printed.split(" deg")[0] + "°") if number is not None else words
            if not re.search(r"FWHM .*%s" % re.escape(said), title.split(";")[0]) or \
                    (number is not None and words and "along %s: %s" % (axis, words.split(" (")[0]) not in title):
                faults.append("%s x %s at %d deg: the heat map's title %r does not state %s %s%s"
                              % (pair + (angle, title, kind, said, (", " + words) if words and number else "")))


def check_row(page, pair, cells, pictures, folder):
    for angle in INCIDENCES:
        for kind in ("fwhm-x", "fwhm-y"):
            check_width(page, pair, angle, kind, cells)
        f = figure(cells.get("leaving i%d" % angle, ""))
        if f is None or not 0 < f[0] <= 1:
            faults.append("%s x %s: the share leaving the plate at %d deg is not a fraction" % (pair + (angle,)))
    if len(pictures) != 3:
        faults.append("%s x %s: %d pictures, not two heat maps (0 and 30 deg) and a profile plot"
                      % (pair + (len(pictures),)))
    for src in pictures:
        if not os.path.isfile(os.path.join(folder, src)):
            faults.append("%s x %s: no picture %s in the package" % (pair + (src,)))
    check_titles(pair, cells, pictures, folder)


def remeasure(program, pair, rays, angle):
    command = program + ["-x", pair[0], "-y", pair[1], "--rays", str(rays), "--seed", "1",
                         "--incidence", str(angle), "--csv", "-"]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = done.stdout.decode("utf-8").replace("\r", "")
    report = done.stderr.decode("utf-8").replace("\r", "")
    if done.returncode != 0:
        sys.exit("exit %d: %s\n%s" % (done.returncode, " ".join(command), report))
    width = {k: re.search(r"^model FWHM %s: +(.*)$" % k, report, re.M) for k in "xy"}
    shares = re.search(r"^model shares: +([0-9.]+) transmitted by the diffuser, ([0-9.]+) lost to TIR "
                       r"at the back face, ([0-9.]+) out of the plate$", report, re.M)
    if not all(width.values()) or not shares:
        sys.exit("cannot read the preview's figures for %s x %s:\n%s%s" % (pair + (out[:2000], report)))
    return {"fwhm-x": width["x"].group(1).strip(), "fwhm-y": width["y"].group(1).strip(),
            "leaving": float(shares.group(3))}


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
            check_row(page, pair, *found[pair], folder)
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
                if isinstance(value, str):
                    # The same program, rays and seed print the same words.
                    printed = found[pair][0].get("%s i%d printed" % (kind, angle))
                    if printed != value:
                        faults.append("%s x %s at %d deg: %s %r in the datasheet, %r re-measured"
                                      % (pair + (angle, kind, printed, value)))
                    compared += 1
                    continue
                text = found[pair][0].get("%s i%d" % (kind, angle), "")
                shown = figure(text)
                if shown is None:
                    faults.append("%s x %s at %d deg: %s %r does not parse" % (pair + (angle, kind, text)))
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
