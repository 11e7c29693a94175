#!/usr/bin/env python3
"""Checks that no file of the unpacked package names a path of the machine that built it:
the source and build folders given (as Linux paths and as Wine shows them, Z:\\...), in
UTF-8 or UTF-16, and any path through a build\\windows or build/release folder. Every file
is read as bytes, the pictures' text chunks and the binaries' strings included.

    check-no-build-path.py --folder PACKAGE --path /src/tree --path /src/tree/build/windows
"""
import argparse
import os
import re
import sys


def forms(path):
    """The ways a file may spell `path`: as it is, and as a Windows program under Wine
    names it (drive Z:, backslashes)."""
    path = os.path.abspath(path)
    return {path, "Z:" + path.replace("/", "\\"), "z:" + path.replace("/", "\\")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--path", action="append", required=True)
    args = parser.parse_args()
    texts = set()
    for path in args.path:
        texts |= forms(path)
    needles = [t.encode("utf-8") for t in texts] + [t.encode("utf-16-le") for t in texts]
    generic = re.compile(rb"(?i)[\\/]build[\\/](?:windows|release)[\\/]")
    generic16 = re.compile(re.sub(rb"(.)", rb"\1\\x00", rb"build") + rb"\x00?[\\/]\x00(?:w\x00i\x00n|r\x00e\x00l)")
    faults, checked = [], 0
    for root, _, files in os.walk(args.folder):
        for name in sorted(files):
            path = os.path.join(root, name)
            data = open(path, "rb").read()
            checked += 1
            for needle in needles:
                at = data.find(needle)
                if at >= 0:
                    faults.append("%s names %r (byte %d)" % (os.path.relpath(path, args.folder),
                                                           needle.decode("utf-8", "replace"), at))
            for m in list(generic.finditer(data))[:1] + list(generic16.finditer(data))[:1]:
                context = data[max(0, m.start() - 60):m.end() + 40]
                faults.append("%s names a build folder: %r" % (os.path.relpath(path, args.folder), context))
    if checked == 0:
        sys.exit("no files in %s" % args.folder)
    if faults:
        sys.exit("files of the package name the build machine's paths:\n  " + "\n  ".join(faults))
    print("%d files, none naming a build path" % checked)


if __name__ == "__main__":
    main()
