#!/usr/bin/env python3
"""Refreshes the figures of the user guide with the Windows build's diffuser-preview.exe
run under Wine, the program the package ships: the two far-field pictures, the table of
every listed pair and the example report of `-x 60 -y 1`. The table and the report sit
in docs/USER-GUIDE.md between the lines <!-- preview-docs: NAME --> and
<!-- /preview-docs: NAME -->, which this replaces.

    preview-docs.py --run "cmake/wine-run.sh build/windows/wineprefix"
                    --preview build/windows/diffuser-preview.exe --docs docs
"""
import argparse
import os
import re
import shlex
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
import script_common  # noqa: E402

REPORT_LINES = ("parameter 1:", "parameter 2:", "diffuser:", "transmitted by the diffuser:",
                "FWHM along x:", "FWHM along y:", "model shares:", "model FWHM x:", "model FWHM y:",
                "verdict:")


def run(command):
    # Under Wine the program's lines end in CR LF; the guide's in LF.
    return script_common.run(command).replace("\r", "")


def replace_block(text, name, body):
    pattern = re.compile(r"(<!-- preview-docs: %s -->\n)(.*?)(<!-- /preview-docs: %s -->)"
                         % (name, name), re.S)
    if not pattern.search(text):
        sys.exit("the guide has no block <!-- preview-docs: %s -->" % name)
    return pattern.sub(lambda m: m.group(1) + "\n" + body.rstrip("\n") + "\n\n" + m.group(3), text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--run", default="")
    parser.add_argument("--preview", required=True)
    parser.add_argument("--docs", required=True)
    args = parser.parse_args()
    # The pictures go into the package: they name the library by its file name alone, not
    # the folder it was built in.
    program = shlex.split(args.run) + [args.preview, "--library-file-name-only"]

    for x, y in (("10", "10"), ("60", "1")):
        run(program + ["-x", x, "-y", y, "--png", os.path.join(args.docs, "preview-%sx%s.png" % (x, y))])
    table = run(program + ["--all", "--format", "markdown"])
    report = run(program + ["-x", "60", "-y", "1"])
    kept = [line for line in report.splitlines() if line.startswith(REPORT_LINES)]
    if len(kept) != len(REPORT_LINES):
        sys.exit("the preview's report lacks some of the lines %s:\n%s" % (REPORT_LINES, report))

    guide = os.path.join(args.docs, "USER-GUIDE.md")
    text = open(guide, encoding="utf-8").read()
    text = replace_block(text, "table", table)
    text = replace_block(text, "report", "```\n%s\n```" % "\n".join(kept))
    with open(guide + ".partial", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(guide + ".partial", guide)
    print("refreshed %s and its pictures with %s" % (guide, args.preview))


if __name__ == "__main__":
    main()
