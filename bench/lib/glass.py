#!/usr/bin/env python3
"""Glass-to-glass probes for bench/pair_latency.sh --glass, on two X servers of the same machine (one
monotonic clock).

  glass.py paint OUT   on the host's display: every 50-150 ms (random, so that changes fall anywhere in the
                       capture's frame interval) fills a square a quarter of the way into the screen with red
                       or blue in turn, waits for the server to have drawn it (XSync) and writes
                       "<monotonic ns> <colour>" to OUT.
  glass.py watch OUT   on the receiver's display: reads a few pixels in the middle of that square (XGetImage)
                       every 0.2 ms and writes "<monotonic ns> <colour>" to OUT each time they turn red or
                       blue.
  glass.py report PAINTS WATCHES T0 T1
                       pairs each paint between T0 and T1 with the first reading of its colour after it and
                       prints "<count> <missed> <p50 ms> <p99 ms>".
Both sides run until killed."""
import ctypes
import random
import sys
import time

SIDE = 120  # the painted square; the watcher reads its middle, so a scaled or shifted picture still hits
COLOURS = (0xE02020, 0x2020E0)  # red, blue: told apart by their red and blue bytes after the codec


def xlib():
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XDefaultGC.restype = ctypes.c_void_p
    x.XDefaultGC.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XSetForeground.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]
    x.XFillRectangle.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p] + [ctypes.c_int] * 2 + [
        ctypes.c_uint] * 2
    x.XDisplayWidth.argtypes = x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XGetImage.restype = ctypes.c_void_p
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                            ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x.XGetPixel.restype = ctypes.c_ulong
    x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    x.XDestroyImage.argtypes = [ctypes.c_void_p]
    d = x.XOpenDisplay(None)
    if not d:
        raise SystemExit("glass: cannot open the display")
    root = x.XDefaultRootWindow(d)
    return x, d, root, x.XDisplayWidth(d, 0), x.XDisplayHeight(d, 0)


def square(w, h):
    return w // 4 - SIDE // 2, h // 4 - SIDE // 2


def paint(out):
    x, d, root, w, h = xlib()
    gc = x.XDefaultGC(d, 0)
    left, top = square(w, h)
    colour = 0
    with open(out, "w", buffering=1) as f:
        while True:
            time.sleep(random.uniform(0.05, 0.15))
            colour ^= 1
            x.XSetForeground(d, gc, COLOURS[colour])
            x.XFillRectangle(d, root, gc, left, top, SIDE, SIDE)
            x.XSync(d, 0)
            f.write(f"{time.monotonic_ns()} {colour}\n")


def watch(out):
    x, d, root, w, h = xlib()
    left, top = square(w, h)
    cx, cy = left + SIDE // 2 - 2, top + SIDE // 2 - 2
    seen = None
    with open(out, "w", buffering=1) as f:
        while True:
            image = x.XGetImage(d, root, cx, cy, 4, 4, ~0 & 0xFFFFFFFFFFFFFFFF, 2)  # ZPixmap
            now = time.monotonic_ns()
            if image:
                red = blue = 0
                for i in range(4):
                    p = x.XGetPixel(image, i, i)
                    red += (p >> 16) & 0xFF
                    blue += p & 0xFF
                x.XDestroyImage(image)
                colour = 0 if red > blue + 4 * 96 else 1 if blue > red + 4 * 96 else None
                if colour is not None and colour != seen:
                    seen = colour
                    f.write(f"{now} {colour}\n")
            time.sleep(0.0002)


def report(paints_path, watches_path, t0, t1):
    paints = [tuple(map(int, l.split())) for l in open(paints_path) if len(l.split()) == 2]
    watches = [tuple(map(int, l.split())) for l in open(watches_path) if len(l.split()) == 2]
    delays, missed = [], 0
    j = 0
    for i, (t, colour) in enumerate(paints):
        if not t0 <= t <= t1:
            continue
        following = paints[i + 1][0] if i + 1 < len(paints) else None
        while j < len(watches) and watches[j][0] < t:
            j += 1
        k = j
        while k < len(watches) and watches[k][1] != colour:
            k += 1
        # Seen after the next paint, or never: that change was overdrawn before it showed.
        if k == len(watches) or (following is not None and watches[k][0] > following):
            missed += 1
            continue
        delays.append((watches[k][0] - t) / 1e6)
    if not delays:
        print(f"0 {missed} nan nan")
        return
    s = sorted(delays)
    pct = lambda p: s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]
    print(f"{len(s)} {missed} {pct(50):.2f} {pct(99):.2f}")


if __name__ == "__main__":
    what = sys.argv[1] if len(sys.argv) > 1 else ""
    if what == "paint" and len(sys.argv) == 3:
        paint(sys.argv[2])
    elif what == "watch" and len(sys.argv) == 3:
        watch(sys.argv[2])
    elif what == "report" and len(sys.argv) == 6:
        report(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    else:
        raise SystemExit(__doc__)
