#!/usr/bin/env python3
"""Writes the benchmark plate document: a 10N×10×5 plate with N Ø4 holes, one sketch and one through-all cut
per hole (volume 500N − 20πN mm³)."""
import json
import sys


def line(i, x1, y1, x2, y2):
    return {"id": i, "type": "line", "x1": x1, "y1": y1, "x2": x2, "y2": y2}


def plate(n):
    ident = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]
    w = 10 * n
    bodies = [
        {"id": "s_plate", "type": "sketch", "name": "PLATE_SK", "matrix": ident,
         "geometries": [line("p1", 0, 0, w, 0), line("p2", w, 0, w, 10), line("p3", w, 10, 0, 10),
                        line("p4", 0, 10, 0, 0)]},
        {"id": "e_plate", "type": "extrude", "name": "PLATE", "sketchIds": ["s_plate"], "boolType": "new",
         "n1Height": 5},
    ]
    for i in range(n):
        bodies.append({"id": f"s_h{i}", "type": "sketch", "name": f"H{i}_SK", "matrix": ident,
                       "geometries": [{"id": f"c{i}", "type": "circle", "center": [10 * i + 5, 5], "radius": 2}]})
        bodies.append({"id": f"e_h{i}", "type": "extrude", "name": f"H{i}", "sketchIds": [f"s_h{i}"],
                       "boolType": "remove", "boolSolids": ["e_plate"], "extrudeType": "throughAll",
                       "n1Height": 0})
    return {"version": 2, "name": f"plate{n}", "units": {"length": "mm"}, "bodies": bodies}


if __name__ == "__main__":
    json.dump(plate(int(sys.argv[1])), sys.stdout)
