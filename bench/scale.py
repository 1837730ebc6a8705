#!/usr/bin/env python3
"""Writes a document whose size grows with N and prints the volume it must build to (mm³):
  scale.py KIND N OUT.json
Kinds (10 mm cells; a plate is COLS cells wide and as many rows deep as N needs, 5 thick):
  slots      one sketch: a plate with N slots (two lines and two half-circles each), extruded (100 cells a row)
  circles    one sketch: a plate with N Ø4 circles, extruded (100 cells a row)
  polygon    one sketch: a regular polygon of N edges on a circle of radius 500, extruded
  asm        an assembly of N components of one inline pin (Ø4 × 10), 100 a row
  asmmates   the same assembly, each pin seated by a mate: its bottom face on the assembly's XY plane
  holes1     a plate (10 cells a row) with one hole node of N locations (Ø4 × 3 blind, flat), one sketch of N
             vertices
  holesN     the same plate with N hole nodes, each on its own sketch of one vertex
  dimlines   one sketch: the plate (10 cells a row) and N construction lines, each drawn 5 long with a length
             dimension of 6 (the dimensions move them; the solid is the plate)
  parallels  one sketch: the plate (10 cells a row) and N construction lines, each drawn 5 long and level, made
             parallel to the plate's bottom edge (each takes the place of its line's own horizontal; the solid is
             the plate)
  rellines   one sketch: the plate (10 cells a row) and N construction lines, each drawn 5 long with a length
             dimension whose value is the expression "=L" of the parameter L = 5, a relation of the model (the
             solid is the plate)
  sketches   a 40 × 20 block and N unused sketches of four lines
  dplanes    a 40 × 20 block and N unused offset datum planes
  params     a chain of N parameters p_i = p_(i-1) + 1 and a 40 × 20 block as deep as p_(N-1)/N·10 (10)
  asmconcentric  a plate (100 cells a row) with N Ø4 holes and N pins (Ø4 × 10) standing in them, each pin's
             cylinder made concentric to its hole's top edge
  asminsert  the same, each pin's cylinder made concentric to its hole's cylinder (an insert)
  asmnested  sub-assemblies nested N deep, each level a pin and the next level 10 along x (the levels are
             written beside OUT.json as OUT.L1.json …)
  asmpatterns  N pins, each the seed of a pattern of its own (two along y, 5 apart)
  asmparallel  N pins, each one's top face made parallel to the assembly's XY plane
  asmpattern  one pin and one pattern of it: 100 a row, N in all
  asmsubs    N components side by side of one sub-assembly (a pin), written beside OUT.json as OUT.sub.json
  asmfiles   an assembly of N different parts: N pins, each its own part, 10 + i/100 long
  coil       a wire of radius 0.5 swept along a helix of N turns (radius 10, pitch 2.5), its section normal to
             the helix (the solid is within 1e-6 of the tube's volume printed)
  groove     a rod of radius 6 and 3N + 10 long with a groove of N turns cut round it: a circle of radius 0.8
             centred on its surface in the plane through the axis, swept along its helix of pitch 3
  contourcuts one sketch of N Ø4 circles on a plate (10 cells a row), then N through cuts, each taking its own
             circle by contours
  snapcuts   the same plate with N through cuts, each on its own sketch of one Ø4 circle and carrying the volume
             after it as generalMap.snapshotVolume (the plate carries a STEP snapshot, so every node is checked)
  boolcut    N Ø4 × 7 pins (10 cells a row, 1 beyond each face) cut from the plate by one boolean node of N tool bodies
  boolfuse   N 4 × 4 × 3 blocks on the plate (10 cells a row), fused by one boolean node with the plate
  threads    a plate (10 cells a row) with N Ø4 holes cut through by one sketch of N circles, and N cosmetic
             threads, one on each hole's top edge
  colcuts    a plate (10 cells a row) with N Ø4 through cuts, each of its own sketch and given a colour of its own
  owncuts    the same plate and cuts without the colours
  dplchain   a 40 × 20 block and N unused datum planes, each offset 1 from the last (the first from xoy)
  v1asm      a v1 assembly of N components of one v1 pin (Ø4 × 10), 100 a row
  v1cuts     a v1 part: a plate (10 cells a row) and N Ø4 cuts through it, each of its own sketch
  v1sketches a v1 part: a 40 × 20 block and N unused sketches of four lines
The kernel's own floor for the circles and the polygon is bench/kernel_face.cpp, on the same solids."""
import json
import math
import os
import sys

I = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]
T = 5.0


def at(z):
    return I[:14] + [z, 1]


def line(i, x1, y1, x2, y2, **more):
    return dict({"id": i, "type": "line", "x1": x1, "y1": y1, "x2": x2, "y2": y2}, **more)


def rect(prefix, x0, y0, x1, y1):
    return [line(prefix + "0", x0, y0, x1, y0), line(prefix + "1", x1, y0, x1, y1),
            line(prefix + "2", x1, y1, x0, y1), line(prefix + "3", x0, y1, x0, y0)]


def part(name, geometries, depth=T, constraints=None, params=None, between=()):
    sketch = {"id": "s_plate", "type": "sketch", "name": "PLATE_SK", "matrix": I, "geometries": geometries}
    if constraints:
        sketch["constraints"] = constraints
    bodies = [sketch, *between,
              {"id": "e_plate", "type": "extrude", "name": "PLATE", "sketchIds": ["s_plate"], "boolType": "new",
               "n1Height": depth}]
    doc = {"version": 2, "name": name, "units": {"length": "mm"}, "bodies": bodies}
    if params:
        doc["parameters"] = params
    return doc


def cells(n, cols):
    return [(5 + 10 * (i % cols), 5 + 10 * (i // cols)) for i in range(n)]


def plate_of(n, cols):
    rows = max(1, (n + cols - 1) // cols)
    return 10 * cols, 10 * rows


def slots(n):
    w, h = plate_of(n, 100)
    g = rect("b", 0, 0, w, h)
    for i, (cx, cy) in enumerate(cells(n, 100)):  # 6 long between centres, 2 wide
        g += [line(f"t{i}", cx - 3, cy + 1, cx + 3, cy + 1),
              {"id": f"r{i}", "type": "arc", "center": [cx + 3, cy], "radius": 1, "start": [cx + 3, cy - 1],
               "end": [cx + 3, cy + 1]},
              line(f"u{i}", cx + 3, cy - 1, cx - 3, cy - 1),
              {"id": f"l{i}", "type": "arc", "center": [cx - 3, cy], "radius": 1, "start": [cx - 3, cy + 1],
               "end": [cx - 3, cy - 1]}]
    return part("slots", g), (w * h - n * (12 + math.pi)) * T


def circles(n):
    w, h = plate_of(n, 100)
    g = rect("b", 0, 0, w, h) + [{"id": f"c{i}", "type": "circle", "center": [x, y], "radius": 2}
                                 for i, (x, y) in enumerate(cells(n, 100))]
    return part("circles", g), (w * h - n * math.pi * 4) * T


def polygon(n):
    r = 500.0
    p = [(r * math.cos(2 * math.pi * i / n), r * math.sin(2 * math.pi * i / n)) for i in range(n)]
    g = [line(f"l{i}", *p[i], *p[(i + 1) % n]) for i in range(n)]
    return part("polygon", g), 0.5 * n * r * r * math.sin(2 * math.pi / n) * T


def assembly(n, mated=False):
    pin = {"id": "pin", "name": "pin", "ref": "inline", "bodies": [
        {"id": "s_pin", "type": "sketch", "name": "PIN_SKETCH", "matrix": I,
         "geometries": [{"id": "c", "type": "circle", "center": [0, 0], "radius": 2}]},
        {"id": "e_pin", "type": "extrude", "name": "PIN", "sketchIds": ["s_pin"], "boolType": "new", "n1Height": 10}]}
    components = [{"id": f"c{i}", "name": f"pin {i}", "partId": "pin",
                   "matrix": I[:12] + [10 * (i % 100), 10 * (i // 100), 0, 1]} for i in range(n)]
    doc = {"docType": "assembly", "name": "asm", "units": {"length": "mm"}, "parts": [pin], "components": components}
    if mated:
        bottom = {"topoType": "face", "type": "plane", "pointOnFace": [0, 0, 0], "normal": [0, 0, -1]}
        doc["mates"] = [{"id": f"m{i}", "constraintName": "coincidence",
                         "geometries": [{"component": "$assembly", "topo": "xoy_plane"},
                                        {"component": f"c{i}", "topo": bottom}]} for i in range(n)]
    return doc, n * math.pi * 4 * 10


def holes(n, one):
    w, h = plate_of(n, 10)
    doc = part("holes1" if one else "holesN", rect("p", 0, 0, w, h))
    where = cells(n, 10)
    if one:
        doc["bodies"] += [
            {"id": "s_pts", "type": "sketch", "matrix": at(T),
             "geometries": [{"id": f"v{i}", "type": "vertex", "position": list(p)} for i, p in enumerate(where)]},
            {"id": "h", "type": "hole", "name": "HOLES", "locations": [f"v{i}" for i in range(n)],
             "holeType": "simple", "diameter": 4, "depth": 3}]
    else:
        for i, p in enumerate(where):
            doc["bodies"] += [
                {"id": f"s{i}", "type": "sketch", "matrix": at(T),
                 "geometries": [{"id": f"v{i}", "type": "vertex", "position": list(p)}]},
                {"id": f"h{i}", "type": "hole", "name": f"HOLE{i}", "locations": [f"v{i}"], "holeType": "simple",
                 "diameter": 4, "depth": 3}]
    return doc, (w * h * T - n * math.pi * 4 * 3)


def dimlines(n):
    w, h = plate_of(n, 10)
    g = rect("p", 0, 0, w, h)
    cons = []
    for i, (cx, cy) in enumerate(cells(n, 10)):
        g.append(line(f"cl{i}", cx - 2.5, cy, cx + 2.5, cy, construction=True))
        cons.append({"id": f"k{i}", "constraintName": "ppDist", "value": 6,
                     "geometries": [{"geom": f"cl{i}", "part": "start"}, {"geom": f"cl{i}", "part": "end"}]})
    return part("dimlines", g, constraints=cons), w * h * T


def parallels(n):
    w, h = plate_of(n, 10)
    g = rect("p", 0, 0, w, h)
    cons = []
    for i, (cx, cy) in enumerate(cells(n, 10)):
        g.append(line(f"cl{i}", cx - 2.5, cy, cx + 2.5, cy, construction=True))
        cons.append({"id": f"k{i}", "constraintName": "parallel", "geometries": ["p0", f"cl{i}"]})
    return part("parallels", g, constraints=cons), w * h * T


def rellines(n):
    w, h = plate_of(n, 10)
    g = rect("p", 0, 0, w, h)
    cons = []
    for i, (cx, cy) in enumerate(cells(n, 10)):
        g.append(line(f"cl{i}", cx - 2.5, cy, cx + 2.5, cy, construction=True))
        cons.append({"id": f"k{i}", "constraintName": "ppDist", "value": "=L",
                     "geometries": [{"geom": f"cl{i}", "part": "start"}, {"geom": f"cl{i}", "part": "end"}]})
    return part("rellines", g, constraints=cons, params=[{"id": "L", "value": 5}]), w * h * T


def sketches(n):
    unused = [{"id": f"u{i}", "type": "sketch", "name": f"UNUSED{i}", "matrix": at(10 + i),
               "geometries": rect(f"u{i}_", 0, 0, 10, 10)} for i in reversed(range(n))]
    return part("sketches", rect("p", 0, 0, 40, 20), between=unused), 40 * 20 * T


def dplanes(n):
    doc = part("dplanes", rect("p", 0, 0, 40, 20))
    doc["bodies"] += [{"id": f"pl{i}", "type": "customPlane", "name": f"PL{i}", "form": "offsetPlane",
                       "primitiveIds": ["xoy_plane"], "offset": 10 + i} for i in range(n)]
    return doc, 40 * 20 * T


def params(n):
    chain = [{"id": "p0", "value": 1}] + [{"id": f"p{i}", "expr": f"=p{i - 1}+1"} for i in range(1, n)]
    return part("params", rect("p", 0, 0, 40, 20), depth=f"=p{n - 1}/{n}*10", params=chain), 40 * 20 * 10


def pin_part(pid="pin", length=10):
    return {"id": pid, "name": pid, "ref": "inline", "bodies": [
        {"id": "s_pin", "type": "sketch", "name": "PIN_SKETCH", "matrix": I,
         "geometries": [{"id": "c", "type": "circle", "center": [0, 0], "radius": 2}]},
        {"id": "e_pin", "type": "extrude", "name": "PIN", "sketchIds": ["s_pin"], "boolType": "new",
         "n1Height": length}]}


def placed(i, x, y, z=0, part_id="pin"):
    return {"id": f"c{i}", "name": f"pin {i}", "partId": part_id, "matrix": I[:12] + [x, y, z, 1]}


def pin_volume(length=10):
    return math.pi * 4 * length


def asm_doc(name, parts, components, **more):
    return dict({"docType": "assembly", "name": name, "units": {"length": "mm"}, "parts": parts,
                 "components": components}, **more)


def mated_pins(n, insert):
    w, h = plate_of(n, 100)
    where = cells(n, 100)
    plate = part("plate", rect("b", 0, 0, w, h) + [{"id": f"h{i}", "type": "circle", "center": [x, y], "radius": 2}
                                                   for i, (x, y) in enumerate(where)])
    plate_def = {"id": "plate", "name": "plate", "ref": "inline", "bodies": plate["bodies"]}
    comps = [{"id": "plate", "name": "plate", "partId": "plate", "fixed": True, "matrix": I}]
    comps += [placed(i, x, y) for i, (x, y) in enumerate(where)]
    pin_side = {"topoType": "face", "type": "cylinder", "pointOnFace": [2, 0, 8], "normal": [1, 0, 0],
                "axisDir": [0, 0, 1], "radius": 2}
    mates = []
    for i, (x, y) in enumerate(where):
        if insert:
            hole = {"topoType": "face", "type": "cylinder", "pointOnFace": [x + 2, y, T / 2], "normal": [-1, 0, 0],
                    "axisDir": [0, 0, 1], "radius": 2}
        else:
            hole = {"topoType": "edge", "type": "circle", "center": [x, y, T], "radius": 2,
                    "supportPlaneNormal": [0, 0, 1]}
        mates.append({"id": f"m{i}", "constraintName": "concentric",
                      "geometries": [{"component": "plate", "topo": hole}, {"component": f"c{i}", "topo": pin_side}]})
    doc = asm_doc("insert" if insert else "concentric", [plate_def, pin_part()], comps, mates=mates)
    return doc, (w * h - n * math.pi * 4) * T + n * pin_volume()


def nested(n, out):
    stem = out[:-5] if out.endswith(".json") else out
    base = stem.rsplit("/", 1)[-1]
    for level in range(n):  # level 0 is OUT.json; the last level is a pin alone
        parts, comps = [pin_part(f"pin{level}")], [placed(0, 0, 0, part_id=f"pin{level}")]
        if level + 1 < n:  # a part's id names one part through the whole job: each level has its own
            parts.append({"id": f"level{level + 1}", "name": f"level{level + 1}", "ref": "external",
                          "source": {"uri": f"{base}.L{level + 1}.json"}})
            comps.append({"id": "inner", "name": f"level {level + 1}", "partId": f"level{level + 1}",
                          "matrix": I[:12] + [10, 0, 0, 1]})
        doc = asm_doc(f"level{level}", parts, comps)
        if level:
            with open(f"{stem}.L{level}.json", "w") as f:
                json.dump(doc, f)
        else:
            top = doc
    return top, n * pin_volume()


def own_patterns(n):
    comps = [placed(i, 10 * (i % 100), 20 * (i // 100)) for i in range(n)]
    patterns = [{"id": f"p{i}", "patternType": "linear", "seedComponents": [f"c{i}"], "distance1": 5, "count1": 2,
                 "direction1": {"component": "$assembly", "topo": "y_axis"}} for i in range(n)]
    return asm_doc("patterns", [pin_part()], comps, patterns=patterns), 2 * n * pin_volume()


def parallel(n):
    doc, volume = assembly(n)
    top = {"topoType": "face", "type": "plane", "pointOnFace": [0, 0, 10], "normal": [0, 0, 1]}
    doc["mates"] = [{"id": f"m{i}", "constraintName": "parallel",
                     "geometries": [{"component": "$assembly", "topo": "xoy_plane"},
                                    {"component": f"c{i}", "topo": top}]} for i in range(n)]
    return doc, volume


def one_pattern(n):
    doc = asm_doc("pattern", [pin_part()], [placed(0, 0, 0)], patterns=[
        {"id": "pins", "patternType": "linear", "seedComponents": ["c0"], "distance1": 10, "count1": min(n, 100),
         "direction1": {"component": "$assembly", "topo": "x_axis"}, "hasSecond": n > 100,
         "distance2": 10, "count2": max(1, n // 100), "direction2": {"component": "$assembly", "topo": "y_axis"}}])
    return doc, min(n, 100) * max(1, n // 100) * pin_volume()


def side_by_side(n, out):
    stem = out[:-5] if out.endswith(".json") else out
    with open(f"{stem}.sub.json", "w") as f:
        json.dump(asm_doc("sub", [pin_part()], [placed(0, 0, 0)]), f)
    sub = {"id": "sub", "name": "sub", "ref": "external", "source": {"uri": stem.rsplit("/", 1)[-1] + ".sub.json"}}
    comps = [placed(i, 10 * (i % 100), 10 * (i // 100), part_id="sub") for i in range(n)]
    return asm_doc("subs", [sub], comps), n * pin_volume()


def many_files(n):
    parts = [pin_part(f"pin{i}", 10 + i / 100) for i in range(n)]
    comps = [placed(i, 10 * (i % 100), 10 * (i // 100), part_id=f"pin{i}") for i in range(n)]
    return asm_doc("files", parts, comps), sum(pin_volume(10 + i / 100) for i in range(n))


def circle_sketch(sid, matrix, r):
    return {"id": sid, "type": "sketch", "name": sid, "matrix": matrix,
            "geometries": [{"id": sid + "c", "type": "circle", "center": [0, 0], "radius": r}]}


def coil(n):
    r, pitch, wire = 10.0, 2.5, 0.5
    c = pitch / (2 * math.pi)
    ty, tz = r / math.hypot(r, c), c / math.hypot(r, c)  # the helix's tangent where it starts
    bodies = [circle_sketch("s_base", I, r),
              {"id": "hx", "type": "helix", "name": "HELIX", "helixType": "heightAndTurns", "edgeId": "s_base",
               "height": pitch * n, "rotate": n, "direction": "counterclockwise"},
              circle_sketch("s_wire", [1, 0, 0, 0, 0, -tz, ty, 0, 0, ty, tz, 0, r, 0, 0, 1], wire),
              {"id": "coil", "type": "sweep", "name": "COIL", "profile": "s_wire", "path": ["hx"], "boolType": "new"}]
    doc = {"version": 2, "name": "coil", "units": {"length": "mm"}, "bodies": bodies}
    return doc, math.pi * wire * wire * n * math.hypot(2 * math.pi * r, pitch)


def groove(n):
    rod, r, pitch, z0 = 6.0, 0.8, 3.0, 5.0
    length = pitch * n + 10
    bodies = [circle_sketch("s_rod", I, rod),
              {"id": "rod", "type": "extrude", "name": "ROD", "sketchIds": ["s_rod"], "boolType": "new",
               "n1Height": length},
              circle_sketch("s_hx", at(z0), rod),
              {"id": "hx", "type": "helix", "name": "THREAD", "helixType": "heightAndPitch", "edgeId": "s_hx",
               "height": pitch * n, "pitch": pitch, "direction": "clockwise"},
              circle_sketch("s_g", [1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, rod, 0, z0, 1], r),
              {"id": "groove", "type": "sweep", "name": "GROOVE", "profile": "s_g", "path": ["hx"],
               "boolType": "remove", "boolSolids": ["rod"]}]
    doc = {"version": 2, "name": "groove", "units": {"length": "mm"}, "bodies": bodies}
    # The half-disc inside the rod carried round the axis: its area times the way its centroid goes round.
    half = math.pi * r * r / 2
    return doc, math.pi * rod * rod * length - half * (rod - 4 * r / (3 * math.pi)) * 2 * math.pi * n
def cut(i, x, y, r=2):
    return [{"id": f"s{i}", "type": "sketch", "name": f"CUT_SK{i}", "matrix": at(T),
             "geometries": [{"id": f"c{i}", "type": "circle", "center": [x, y], "radius": r}]},
            {"id": f"e{i}", "type": "extrude", "name": f"CUT{i}", "sketchIds": [f"s{i}"], "boolType": "remove",
             "boolSolids": ["e_plate"], "extrudeType": "throughAll", "n1Height": 0, "contrary": True}]


def threads(n):
    w, h = plate_of(n, 10)
    where = cells(n, 10)
    doc = part("threads", rect("p", 0, 0, w, h))
    doc["bodies"] += [
        {"id": "s_holes", "type": "sketch", "name": "HOLES_SK", "matrix": at(T),
         "geometries": [{"id": f"c{i}", "type": "circle", "center": list(p), "radius": 2} for i, p in enumerate(where)]},
        {"id": "e_holes", "type": "extrude", "name": "HOLES", "sketchIds": ["s_holes"], "boolType": "remove",
         "boolSolids": ["e_plate"], "extrudeType": "throughAll", "n1Height": 0, "contrary": True}]
    doc["bodies"] += [{"id": f"t{i}", "type": "thread", "name": f"THR{i}", "threadSize": "M4x0.7", "threadDepth": 3,
                       "lineTopoIds": [{"topoType": "edge", "type": "circle", "center": [x, y, T], "radius": 2,
                                        "axisDir": [0, 0, 1], "midPt": [x + 2, y, T]}]}
                      for i, (x, y) in enumerate(where)]
    return doc, (w * h - n * math.pi * 4) * T


def colcuts(n):
    w, h = plate_of(n, 10)
    doc = part("colcuts", rect("p", 0, 0, w, h))
    for i, (x, y) in enumerate(cells(n, 10)):
        doc["bodies"] += cut(i, x, y) + [{"id": f"col{i}", "type": "color", "featureId": f"e{i}",
                                          "color": {"r": i % 256, "g": (i // 256) % 256, "b": 30}}]
    return doc, (w * h - n * math.pi * 4) * T


def owncuts(n):
    w, h = plate_of(n, 10)
    doc = part("owncuts", rect("p", 0, 0, w, h))
    for i, (x, y) in enumerate(cells(n, 10)):
        doc["bodies"] += cut(i, x, y)
    return doc, (w * h - n * math.pi * 4) * T


def dplchain(n):
    doc = part("dplchain", rect("p", 0, 0, 40, 20))
    doc["bodies"] += [{"id": f"pl{i}", "type": "customPlane", "name": f"PL{i}", "form": "offsetPlane",
                       "primitiveIds": [f"pl{i - 1}" if i else "xoy_plane"], "offset": 1} for i in range(n)]
    return doc, 40 * 20 * T


def v1rect(x0, y0, x1, y1):
    return [{"type": "line", "x1": a, "y1": b, "x2": c, "y2": d}
            for a, b, c, d in ((x0, y0, x1, y0), (x1, y0, x1, y1), (x1, y1, x0, y1), (x0, y1, x0, y0))]


def v1plate(w, h):
    return [{"id": "s_plate", "type": "sketch", "name": "PLATE_SK", "matrix": I, "geometries": v1rect(0, 0, w, h)},
            {"id": "e_plate", "type": "extrude", "name": "PLATE", "sketches": ["s_plate"], "boolType": "add",
             "n1Height": T, "n2Height": 0}]


def v1asm(n):
    pin = {"id": "pin", "name": "v1_pin", "matrix": I, "sequences": [
        {"id": "s", "type": "sketch", "name": "PIN_SK", "matrix": I,
         "geometries": [{"type": "circle", "center": {"x": 0, "y": 0}, "radius": 2}]},
        {"id": "e", "type": "extrude", "name": "PIN", "sketches": ["s"], "boolType": "add", "n1Height": 10,
         "n2Height": 0}]}
    items = [pin] + [{"refId": "pin", "matrix": [1, 0, 0, 10 * (i % 100), 0, 1, 0, 10 * (i // 100), 0, 0, 1, 0,
                                                 0, 0, 0, 1]} for i in range(1, n)]
    return {"name": "v1asm", "partList": items}, n * math.pi * 4 * 10


def v1cuts(n):
    w, h = plate_of(n, 10)
    seq = v1plate(w, h)
    for i, (x, y) in enumerate(cells(n, 10)):
        seq += [{"id": f"s{i}", "type": "sketch", "name": f"CUT_SK{i}", "matrix": at(T),
                 "geometries": [{"type": "circle", "center": {"x": x, "y": y}, "radius": 2}]},
                {"id": f"e{i}", "type": "extrude", "name": f"CUT{i}", "sketches": [f"s{i}"], "boolType": "remove",
                 "n1Height": T, "n2Height": 0, "contrary": True}]
    return {"name": "v1cuts", "sequences": seq}, (w * h - n * math.pi * 4) * T


def v1sketches(n):
    seq = v1plate(40, 20) + [{"id": f"u{i}", "type": "sketch", "name": f"UNUSED{i}", "matrix": at(10 + i),
                              "geometries": v1rect(0, 0, 10, 10)} for i in range(n)]
    return {"name": "v1sketches", "sequences": seq}, 40 * 20 * T


def sketch_of_circles(sid, centres, prefix="c", z=0.0):
    return {"id": sid, "type": "sketch", "matrix": at(z),
            "geometries": [{"id": f"{prefix}{i}", "type": "circle", "center": list(p), "radius": 2}
                           for i, p in enumerate(centres)]}


def through_cut(i, sketch_id, **more):
    return dict({"id": f"cut{i}", "type": "extrude", "name": f"CUT{i}", "sketchIds": [sketch_id],
                 "boolType": "remove", "boolSolids": ["e_plate"], "extrudeType": "throughAll", "n1Height": 0},
                **more)


def contourcuts(n):
    w, h = plate_of(n, 10)
    doc = part("contourcuts", rect("p", 0, 0, w, h))
    doc["bodies"].append(sketch_of_circles("s_holes", cells(n, 10)))
    doc["bodies"] += [through_cut(i, "s_holes", contours=[f"c{i}"]) for i in range(n)]
    return doc, (w * h - n * math.pi * 4) * T


def snapcuts(n):
    w, h = plate_of(n, 10)
    doc = part("snapcuts", rect("p", 0, 0, w, h))
    plate = doc["bodies"][-1]
    plate["snapshot"] = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures",
                                     "exchange", "block.stp")
    plate["generalMap"] = {"snapshotVolume": w * h * T}
    for i, p in enumerate(cells(n, 10)):
        doc["bodies"] += [sketch_of_circles(f"s{i}", [p], f"c{i}_"),
                          through_cut(i, f"s{i}", generalMap={"snapshotVolume": (w * h - (i + 1) * math.pi * 4) * T})]
    return doc, (w * h - n * math.pi * 4) * T


def booleans(n, fuse):
    w, h = plate_of(n, 10)
    doc = part("boolfuse" if fuse else "boolcut", rect("p", 0, 0, w, h))
    tools = []
    for i, (x, y) in enumerate(cells(n, 10)):
        if fuse:
            sk = {"id": f"s{i}", "type": "sketch", "matrix": at(T), "geometries": rect(f"b{i}_", x - 2, y - 2, x + 2, y + 2)}
        else:
            sk = sketch_of_circles(f"s{i}", [(x, y)], f"c{i}_", z=-1)
        doc["bodies"] += [sk, {"id": f"e{i}", "type": "extrude", "name": f"TOOL{i}", "sketchIds": [f"s{i}"],
                               "boolType": "new", "n1Height": 3 if fuse else T + 2}]
        tools.append(f"e{i}")
    if fuse:
        doc["bodies"].append({"id": "u", "type": "boolean", "name": "UNION", "booleanType": "fuse",
                              "toolSolidIds": ["e_plate"] + tools})
        return doc, (w * h * T + n * 16 * 3)
    doc["bodies"].append({"id": "u", "type": "boolean", "name": "CUT", "booleanType": "cut",
                          "targetSolidIds": ["e_plate"], "toolSolidIds": tools})
    return doc, (w * h - n * math.pi * 4) * T


KINDS = {"slots": slots, "circles": circles, "polygon": polygon, "asm": assembly,
         "asmmates": lambda n: assembly(n, True),
         "holes1": lambda n: holes(n, True), "holesN": lambda n: holes(n, False), "dimlines": dimlines,
         "parallels": parallels, "rellines": rellines,
         "sketches": sketches, "dplanes": dplanes, "params": params,
         "asmconcentric": lambda n: mated_pins(n, False), "asminsert": lambda n: mated_pins(n, True),
         "asmpatterns": own_patterns, "asmparallel": parallel, "asmpattern": one_pattern,
         "asmfiles": many_files, "coil": coil, "groove": groove, "contourcuts": contourcuts, "snapcuts": snapcuts,
         "boolcut": lambda n: booleans(n, False), "boolfuse": lambda n: booleans(n, True),
         "threads": threads, "colcuts": colcuts, "owncuts": owncuts, "dplchain": dplchain, "v1asm": v1asm, "v1cuts": v1cuts,
         "v1sketches": v1sketches}
WRITES_BESIDE = {"asmnested": nested, "asmsubs": side_by_side}  # these write more documents beside OUT.json

if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in {**KINDS, **WRITES_BESIDE} or not sys.argv[2].isdigit() or \
            int(sys.argv[2]) < 1:
        sys.exit("usage: scale.py " + "|".join([*KINDS, *WRITES_BESIDE]) + " N OUT.json")
    if sys.argv[1] in WRITES_BESIDE:
        doc, volume = WRITES_BESIDE[sys.argv[1]](int(sys.argv[2]), sys.argv[3])
    else:
        doc, volume = KINDS[sys.argv[1]](int(sys.argv[2]))
    with open(sys.argv[3], "w") as out:
        json.dump(doc, out)
    print(f"{volume:.6f}")
