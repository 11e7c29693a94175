"""What the build's and the package tests' Python scripts share: running a program for its
output, and reading a PNG picture's size and text chunks (the preview program writes its
scales and titles there)."""
import struct
import subprocess
import sys


def run(command, report=False, allowed=(0,)):
    """The standard output of command as text (with `report`, the pair of its standard
    output and its standard error, where the preview prints its report); an exit status not
    in `allowed` ends the script with its error output."""
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode not in allowed:
        sys.exit("failed (exit %d): %s\n%s" % (done.returncode, " ".join(command),
                                               done.stderr.decode(errors="replace")))
    out = done.stdout.decode("utf-8")
    return (out, done.stderr.decode("utf-8").replace("\r", "")) if report else out


def png_texts(path):
    """The tEXt chunks of a PNG file, as a dict."""
    data = open(path, "rb").read()
    texts, at = {}, 8
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"tEXt":
            key, _, value = data[at + 8:at + 8 + length].partition(b"\0")
            texts[key.decode("latin-1")] = value.decode("latin-1")
        at += 12 + length
    return texts


def png_size(path):
    """A PNG file's width and height in pixels, from its header."""
    return struct.unpack(">II", open(path, "rb").read()[16:24])
