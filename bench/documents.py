#!/usr/bin/env python3
"""Writes the benchmark's other documents to stdout:
  documents.py mixed [G]   a plate with G groups of features along x (default 5: 55 nodes): per group two
                           through holes, a third small hole, a boss up from an offset datum plane to the
                           plate's top, a symmetric wall with its outer top edge chamfered; a revolved post in
                           the first group and the plate's four corners rounded at the end
  documents.py long [N]    N nodes (default 1000): the plate, then offset datum planes and sketched circles
                           (datum curves) taking turns, so the history grows without the solid growing
  documents.py ingest [MB] the 10-hole benchmark plate carrying about MB megabytes (default 5) of notes the
                           build does not use, so that its time less the plain plate's is the cost of taking
                           the document in
  documents.py pattern [N] the N-hole benchmark plate (default 400) with its first hole repeated N times along x
                           by one linear pattern instead of N holes written out (the same volume)
  documents.py rounds [N] each|one
                           a comb of N teeth (default 100) in one extrusion, one vertical edge of each tooth
                           rounded r=1: one round node per edge (each) or one round node of all N edges (one)"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plate import plate  # noqa: E402

XY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]
ZOX = [1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1]


def line(i, x1, y1, x2, y2):
    return {"id": i, "type": "line", "x1": x1, "y1": y1, "x2": x2, "y2": y2}


def rect(prefix, x0, y0, x1, y1):
    return [line(prefix + "1", x0, y0, x1, y0), line(prefix + "2", x1, y0, x1, y1),
            line(prefix + "3", x1, y1, x0, y1), line(prefix + "4", x0, y1, x0, y0)]


def circle(i, x, y, r):
    return {"id": i, "type": "circle", "center": [x, y], "radius": r}


def through(nid, name, sketch):
    return {"id": nid, "type": "extrude", "name": name, "sketchIds": [sketch], "boolType": "remove",
            "boolSolids": ["e_plate"], "extrudeType": "throughAll", "extrudeType2": "throughAll", "n1Height": 0,
            "n2Height": 1}


def mixed(groups):
    end = 80 * (groups - 1) + 30
    bodies = [
        {"id": "s_plate", "type": "sketch", "name": "PLATE_SK", "matrix": ZOX, "geometries": rect("p", -30, -20, end, 20)},
        {"id": "e_plate", "type": "extrude", "name": "PLATE", "sketchIds": ["s_plate"], "boolType": "new",
         "n1Height": 8, "contrary": True},
    ]
    for g in range(groups):
        dx = 80 * g
        boss = list(ZOX)
        boss[13] = 30
        bodies += [
            {"id": f"s_holes{g}", "type": "sketch", "name": f"HOLES{g}_SK", "matrix": ZOX,
             "geometries": [circle(f"h{g}a", dx - 20, 0, 4), circle(f"h{g}b", dx + 20, 0, 4)]},
            through(f"e_holes{g}", f"HOLES{g}", f"s_holes{g}"),
            {"id": f"s_small{g}", "type": "sketch", "name": f"SMALL{g}_SK", "matrix": ZOX,
             "geometries": [circle(f"m{g}", dx, -12, 2)]},
            through(f"e_small{g}", f"SMALL{g}", f"s_small{g}"),
            {"id": f"p_boss{g}", "type": "customPlane", "name": f"BOSS{g}_PLANE", "form": "offsetPlane",
             "primitiveIds": ["zox_plane"], "offset": 30},
            {"id": f"s_boss{g}", "type": "sketch", "name": f"BOSS{g}_SK", "matrix": boss,
             "geometries": [circle(f"b{g}", dx, 10, 5)]},
            {"id": f"e_boss{g}", "type": "extrude", "name": f"BOSS{g}", "sketchIds": [f"s_boss{g}"], "boolType": "add",
             "boolSolids": ["e_plate"], "extrudeType": "untilFace", "n1Height": 0,
             "untilRef1": {"type": "plane", "pointOnFace": [dx, 8, 10], "normal": [0, 1, 0]}},
            {"id": f"s_wall{g}", "type": "sketch", "name": f"WALL{g}_SK", "matrix": XY,
             "geometries": rect(f"w{g}", dx + 22, 8, dx + 30, 28)},
            {"id": f"e_wall{g}", "type": "extrude", "name": f"WALL{g}", "sketchIds": [f"s_wall{g}"], "boolType": "add",
             "boolSolids": ["e_plate"], "extrudeType": "symmetry", "n1Height": 6},
            {"id": f"c_wall{g}", "type": "chamfer", "name": f"WALL{g}_EDGE", "chamferType": "equidistant", "e1": 1,
             "chamferTopos": [{"topoType": "edge", "type": "line", "midPt": [dx + 30, 28, 0], "direction": [0, 0, 1]}]},
        ]
        if g == 0:
            bodies += [
                {"id": "s_post", "type": "sketch", "name": "POST_SK", "matrix": XY, "geometries": rect("r", 0, 8, 4, 16)},
                {"id": "r_post", "type": "rotate", "name": "POST", "sketchIds": ["s_post"], "boolType": "add",
                 "boolSolids": ["e_plate"], "rotateAxis": "y_axis", "rotateType": "completely"},
            ]
    corners = [{"topoType": "edge", "type": "line", "midPt": [x, 4, z], "direction": [0, 1, 0]}
               for x in (-30, end) for z in (-20, 20)]
    bodies.append({"id": "f_corners", "type": "fillet", "name": "CORNERS", "r": 3, "filletTopos": corners})
    return {"version": 2, "name": f"mixed{groups}", "units": {"length": "mm"}, "bodies": bodies}


def long_history(n):
    bodies = [
        {"id": "s_plate", "type": "sketch", "name": "PLATE_SK", "matrix": ZOX, "geometries": rect("p", 0, 0, 100, 100)},
        {"id": "e_plate", "type": "extrude", "name": "PLATE", "sketchIds": ["s_plate"], "boolType": "new",
         "n1Height": 5, "contrary": True},
    ]
    i = 0
    while len(bodies) < n:
        offset = 10 + 0.1 * i
        if i % 2 == 0:
            bodies.append({"id": f"p{i}", "type": "customPlane", "name": f"LEVEL{i}", "form": "offsetPlane",
                           "primitiveIds": ["zox_plane"], "offset": offset})
        else:
            m = list(ZOX)
            m[13] = offset
            bodies.append({"id": f"s{i}", "type": "sketch", "name": f"RING{i}_SK", "matrix": m,
                           "geometries": [circle(f"c{i}", 50, 50, 10 + (i % 30))]})
        i += 1
    return {"version": 2, "name": f"long{n}", "units": {"length": "mm"}, "bodies": bodies}


def ingest(megabytes):
    doc = plate(10)
    note = "x" * 1000
    doc["name"] = "ingest"
    doc["notes"] = [note] * int(megabytes * 1000)
    return doc


def pattern(n):
    doc = plate(1)
    doc["name"] = f"pattern{n}"
    w = 10 * n
    doc["bodies"][0]["geometries"] = [line("p1", 0, 0, w, 0), line("p2", w, 0, w, 10), line("p3", w, 10, 0, 10),
                                      line("p4", 0, 10, 0, 0)]
    doc["bodies"].append({"id": "l_holes", "type": "linearArray", "name": "HOLES", "arrayFeature": ["e_h0"],
                          "direction1": "x_axis", "distance1": 10, "count1": n})
    return doc


def comb(n, grouped):
    w = 10 * n
    points = [(0, 0), (w, 0), (w, 10)]
    for i in reversed(range(n)):
        points += [(10 * i + 7, 10), (10 * i + 7, 20), (10 * i + 3, 20), (10 * i + 3, 10)]
    points.append((0, 10))
    geometries = [line(f"k{k}", *points[k], *points[(k + 1) % len(points)]) for k in range(len(points))]
    bodies = [
        {"id": "s_comb", "type": "sketch", "name": "COMB_SK", "matrix": XY, "geometries": geometries},
        {"id": "e_comb", "type": "extrude", "name": "COMB", "sketchIds": ["s_comb"], "boolType": "new",
         "n1Height": 5},
    ]
    topos = [{"topoType": "edge", "type": "line", "midPt": [10 * i + 7, 20, 2.5], "direction": [0, 0, 1]}
             for i in range(n)]
    if grouped:
        bodies.append({"id": "f_teeth", "type": "fillet", "name": "TEETH", "r": 1, "filletTopos": topos})
    else:
        bodies += [{"id": f"f_t{i}", "type": "fillet", "name": f"TOOTH{i}", "r": 1, "filletTopos": [t]}
                   for i, t in enumerate(topos)]
    return {"version": 2, "name": f"comb{n}{'one' if grouped else 'each'}", "units": {"length": "mm"},
            "bodies": bodies}


if __name__ == "__main__":
    kind = sys.argv[1] if len(sys.argv) > 1 else ""
    arg = sys.argv[2] if len(sys.argv) > 2 else None
    if kind == "mixed":
        doc = mixed(int(arg or 5))
    elif kind == "long":
        doc = long_history(int(arg or 1000))
    elif kind == "ingest":
        doc = ingest(float(arg or 5))
    elif kind == "pattern":
        doc = pattern(int(arg or 400))
    elif kind == "rounds" and (sys.argv[3:4] or ["each"])[0] in ("each", "one"):
        doc = comb(int(arg or 100), (sys.argv[3:4] or ["each"])[0] == "one")
    else:
        sys.exit("usage: documents.py mixed [G] | long [N] | ingest [MB] | pattern [N] | rounds [N] each|one")
    json.dump(doc, sys.stdout)
