#!/usr/bin/env python3
"""Draws the default window icon (a small wren, 32x32 RGBA) and writes it as a C++ data file.

Usage: make_default_icon.py OUT.cpp [PREVIEW.png]
The picture is made of a few shapes, each sampled 4x4 times per pixel for smooth edges (tools/icon_raster.py).
"""
import math

import icon_raster

BODY = (139, 90, 43)
BELLY = (214, 170, 112)
WING = (104, 64, 30)
BEAK = (70, 45, 20)
EYE = (20, 14, 10)
LEG = (90, 60, 35)


def ellipse(cx, cy, rx, ry, angle=0.0):
    c, s = math.cos(angle), math.sin(angle)

    def inside(x, y):
        dx, dy = x - cx, y - cy
        u = dx * c + dy * s
        v = -dx * s + dy * c
        return (u / rx) ** 2 + (v / ry) ** 2 <= 1.0

    return inside


def triangle(a, b, c):
    def side(p, q, x, y):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    def inside(x, y):
        d1, d2, d3 = side(a, b, x, y), side(b, c, x, y), side(c, a, x, y)
        neg = d1 < 0 or d2 < 0 or d3 < 0
        pos = d1 > 0 or d2 > 0 or d3 > 0
        return not (neg and pos)

    return inside


def segment(ax, ay, bx, by, half_width):
    def inside(x, y):
        vx, vy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)))
        px, py = ax + t * vx, ay + t * vy
        return (x - px) ** 2 + (y - py) ** 2 <= half_width ** 2

    return inside


# Painted in order; later shapes cover earlier ones.
LAYERS = [
    (segment(13.5, 24.0, 12.5, 29.5, 0.7), LEG),
    (segment(17.5, 24.0, 18.5, 29.5, 0.7), LEG),
    (segment(11.0, 29.5, 14.0, 29.5, 0.6), LEG),
    (segment(17.0, 29.5, 20.0, 29.5, 0.6), LEG),
    (ellipse(7.0, 10.5, 2.6, 7.0, math.radians(-28)), BODY),
    (ellipse(15.5, 18.5, 10.0, 7.0, math.radians(-12)), BODY),
    (ellipse(22.5, 12.5, 5.6, 5.2), BODY),
    (ellipse(17.5, 21.5, 6.5, 3.6, math.radians(-8)), BELLY),
    (ellipse(13.0, 17.0, 6.0, 3.4, math.radians(-20)), WING),
    (triangle((26.5, 10.8), (31.2, 12.6), (26.5, 14.0)), BEAK),
    (ellipse(23.8, 11.4, 1.25, 1.25), EYE),
]


if __name__ == "__main__":
    icon_raster.main(LAYERS, "tools/make_default_icon.py", "config/default_icon.hpp",
                     "kDefaultIconBytes", "default_window_icon")
