#!/usr/bin/env python3
"""window_icon.py WINDOW ICO INDEX: whether the X window WINDOW's 32 x 32 icon (_NET_WM_ICON) is
the image INDEX of the icon file ICO, pixel for pixel give or take rounding; says how far off."""
import subprocess
import sys

window, ico, index = sys.argv[1], sys.argv[2], sys.argv[3]
size = 32

# _NET_WM_ICON: width, height, then width x height pixels as ARGB, for each size in turn.
text = subprocess.run(["xprop", "-id", window, "-notype", "-f", "_NET_WM_ICON", "32c",
                       " = $0+", "_NET_WM_ICON"], capture_output=True, text=True, check=True).stdout
numbers = [int(n) for n in text.split("=", 1)[1].replace(",", " ").split()] if "=" in text else []
shown = None
at = 0
while at + 2 <= len(numbers):
    width, height = numbers[at], numbers[at + 1]
    if (width, height) == (size, size):
        shown = numbers[at + 2:at + 2 + width * height]
        break
    at += 2 + width * height
if shown is None or len(shown) != size * size:
    sys.exit(f"the window has no {size} x {size} icon")

# The file's image as RGBA bytes, from ImageMagick.
rgba = subprocess.run(["convert", f"{ico}[{index}]", "-depth", "8", "rgba:-"],
                      capture_output=True, check=True).stdout
if len(rgba) != size * size * 4:
    sys.exit(f"{ico}[{index}] is not {size} x {size}")

# Colours count where a pixel is seen, so transparent pixels are compared by their alpha alone.
worst = 0
for i, argb in enumerate(shown):
    a, r, g, b = (argb >> 24) & 255, (argb >> 16) & 255, (argb >> 8) & 255, argb & 255
    want = rgba[4 * i:4 * i + 4]
    off = abs(a - want[3])
    if min(a, want[3]) > 0:
        off = max(off, abs(r - want[0]), abs(g - want[1]), abs(b - want[2]))
    worst = max(worst, off)
print(f"the window's {size} x {size} icon is {ico}[{index}] to within {worst} of 255")
sys.exit(0 if worst <= 8 else 1)
