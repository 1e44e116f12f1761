#!/usr/bin/env python3
"""Draws the tray icon (a red-capped mushroom with white spots, 32x32 RGBA) and writes it as a
C++ data file.

Usage: make_tray_icon.py OUT.cpp [PREVIEW.png]
Shapes are painted in order, each pixel sampled 4x4 times for smooth edges (tools/icon_raster.py).
"""
import icon_raster

OUTLINE = (92, 24, 20)
CAP = (214, 40, 36)
CAP_SHADE = (172, 28, 26)
SPOT = (255, 255, 255)
GILLS = (226, 204, 170)
STEM = (246, 236, 214)
STEM_SHADE = (214, 196, 166)


def dome(cx, cy, rx, ry):
    """The upper half of an ellipse, closed by its horizontal axis."""
    def inside(x, y):
        return y <= cy and ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0
    return inside


def ellipse(cx, cy, rx, ry):
    def inside(x, y):
        return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0
    return inside


def stem(top, bottom, half_top, half_bottom, cx=16.0, round_r=2.5):
    """A trapezoid, wider at its foot, with rounded lower corners."""
    def inside(x, y):
        if y < top or y > bottom:
            return False
        t = (y - top) / (bottom - top)
        half = half_top + (half_bottom - half_top) * t
        if abs(x - cx) > half:
            return False
        if y > bottom - round_r and abs(x - cx) > half - round_r:
            ox = cx + (half - round_r) * (1 if x > cx else -1)
            oy = bottom - round_r
            return (x - ox) ** 2 + (y - oy) ** 2 <= round_r ** 2
        return True
    return inside


def union(*shapes):
    def inside(x, y):
        return any(s(x, y) for s in shapes)
    return inside


def grown(shape, d):
    """The shape widened by d in the eight compass directions (for an outline)."""
    offsets = [(dx * d, dy * d) for dx in (-1, 0, 1) for dy in (-1, 0, 1)]
    def inside(x, y):
        return any(shape(x + ox, y + oy) for ox, oy in offsets)
    return inside


CAP_SHAPE = union(dome(16.0, 16.0, 14.5, 13.0), ellipse(16.0, 16.0, 14.5, 2.2))
STEM_SHAPE = stem(15.5, 30.0, 4.6, 6.0)
WHOLE = union(CAP_SHAPE, STEM_SHAPE)

LAYERS = [
    (grown(WHOLE, 1.0), OUTLINE),
    (STEM_SHAPE, STEM),
    (stem(15.5, 30.0, 1.6, 2.2, cx=19.4, round_r=1.0), STEM_SHADE),
    (ellipse(16.0, 17.2, 12.5, 1.8), GILLS),
    (CAP_SHAPE, CAP),
    (union(ellipse(16.0, 16.6, 14.3, 1.6)), CAP_SHADE),
    (ellipse(10.0, 8.2, 2.6, 2.3), SPOT),
    (ellipse(18.6, 5.6, 2.2, 1.9), SPOT),
    (ellipse(23.8, 11.0, 2.4, 2.2), SPOT),
    (ellipse(15.4, 12.2, 1.7, 1.6), SPOT),
    (ellipse(5.6, 13.6, 1.3, 1.3), SPOT),
]


if __name__ == "__main__":
    icon_raster.main(LAYERS, "tools/make_tray_icon.py", "config/tray_icon.hpp",
                     "kTrayIconBytes", "tray_icon")
