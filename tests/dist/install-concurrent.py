"""Two install.cmd runs at once, for check-install.cmake: the first is held at its question
(a newer copy is installed in its data folder), the second, started meanwhile for another
data folder, must be refused as a second run, change nothing there, and leave the first
to finish as its answer says.
  install-concurrent.py --run "wine-run.sh PREFIX" --launcher WINDOWS_PATH
      --first DATA --first-windows WINDOWS_PATH --second DATA --second-windows WINDOWS_PATH
Prints what went wrong and exits 1, or exits 0."""
import argparse
import os
import shlex
import subprocess
import sys
import time

parser = argparse.ArgumentParser()
for name in ("--run", "--launcher", "--first", "--first-windows", "--second", "--second-windows"):
    parser.add_argument(name, required=True)
a = parser.parse_args()
run = shlex.split(a.run)
dll = "EllipticalDiffuser.dll"
second_target = os.path.join(a.second, "DLL", "SurfaceScatter", dll)
first_target = os.path.join(a.first, "DLL", "SurfaceScatter", dll)
with open(first_target, "rb") as f:
    first_before = f.read()

first_out = open(a.first + ".out", "w+b")
first = subprocess.Popen(run + ["cmd", "/c", a.launcher, a.first_windows], stdin=subprocess.PIPE,
                         stdout=first_out, stderr=subprocess.STDOUT)
faults = []
deadline = time.monotonic() + 240
while True:
    first_out.seek(0)
    if b"[y/N]" in first_out.read():
        break
    if first.poll() is not None or time.monotonic() > deadline:
        faults.append("the first run never asked its question")
        break
    time.sleep(0.2)

second = subprocess.run(run + ["cmd", "/c", a.launcher, a.second_windows], stdin=subprocess.DEVNULL,
                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=240)
second_report = second.stdout.decode("utf-8", "replace").replace("\r", "")
first.communicate(b"\r\n", timeout=240)
first_out.seek(0)
first_report = first_out.read().decode("utf-8", "replace").replace("\r", "")

if second.returncode != 1:
    faults.append(f"the second run exited {second.returncode}, expected 1")
if "install.cmd failed: another install.cmd is running" not in second_report:
    faults.append("the second run did not say that another install.cmd is running")
if os.path.exists(second_target):
    faults.append(f"the second run installed {second_target}")
if first.returncode != 1 or "was kept, as asked" not in first_report:
    faults.append(f"the first run (exit {first.returncode}) did not keep the newer copy as answered")
with open(first_target, "rb") as f:
    if f.read() != first_before:
        faults.append(f"{first_target} changed")
if faults:
    print("\n".join("    " + f for f in faults))
    print("    first report:\n" + first_report + "\n    second report:\n" + second_report)
    sys.exit(1)
