/*
 * Copies geometry between the toolkit's typed 2-D records and the flat entity the solver works on.
 * In both directions the record's type tag picks the concrete struct that the generic pointer is
 * cast to, so the tag must match the memory behind it. One function builds a new entity; the other
 * overwrites an existing record in place and allocates nothing. Types without a case carry over
 * only id, type and construction flag.
 */
#include "platform/simhost/sketch_solver_records.h"

namespace simhost {

SketchEntity SketchEntityFromRecord(int id, const Pro2dEntdef* rec, bool construction) {
    SketchEntity e;
    e.id = id;
    e.construction = construction;
    // With no record the type and geometry keep their defaults, and only id and construction are
    // set.
    if (!rec) return e;
    e.type = rec->type;
    switch (rec->type) {
        case PRO_2D_POINT:
        case PRO_2D_COORD_SYS: {
            const auto* p = reinterpret_cast<const Pro2dPointdef*>(rec);
            // A point fills the start, end and centre fields alike, so a reader of any of them
            // gets the same position.
            e.x1 = e.x2 = e.cx = p->pnt[0];
            e.y1 = e.y2 = e.cy = p->pnt[1];
            break;
        }
        case PRO_2D_LINE:
        case PRO_2D_CENTER_LINE: {
            const auto* l = reinterpret_cast<const Pro2dLinedef*>(rec);
            e.x1 = l->end1[0];
            e.y1 = l->end1[1];
            e.x2 = l->end2[0];
            e.y2 = l->end2[1];
            break;
        }
        case PRO_2D_ARC: {
            const auto* a = reinterpret_cast<const Pro2dArcdef*>(rec);
            e.cx = a->center[0];
            e.cy = a->center[1];
            e.radius = a->radius;
            // Angles are copied unchanged; the arc arithmetic in sketch_system.h treats them as
            // radians.
            e.startAngle = a->start_angle;
            e.endAngle = a->end_angle;
            break;
        }
        case PRO_2D_CIRCLE:
        case PRO_2D_CONSTR_CIRCLE: {
            const auto* c = reinterpret_cast<const Pro2dCircledef*>(rec);
            e.cx = c->center[0];
            e.cy = c->center[1];
            e.radius = c->radius;
            break;
        }
        case PRO_2D_ELLIPSE: {
            const auto* el = reinterpret_cast<const Pro2dEllipsedef*>(rec);
            e.cx = el->origin[0];
            e.cy = el->origin[1];
            e.rx = el->x_radius;
            e.ry = el->y_radius;
            break;
        }
        default: break;
    }
    return e;
}

bool SketchEntityToRecord(const SketchEntity& e, Pro2dEntdef* rec) {
    // Types are compared before any cast, since writing circle fields into a line record would
    // overwrite memory laid out differently.
    if (!rec || rec->type != e.type) return false;
    switch (rec->type) {
        case PRO_2D_POINT:
        case PRO_2D_COORD_SYS: {
            auto* p = reinterpret_cast<Pro2dPointdef*>(rec);
            // Read x1 and y1 here: they are what ReadBack refreshes for a point, while cx and x2
            // can still hold the old position.
            p->pnt[0] = e.x1;
            p->pnt[1] = e.y1;
            break;
        }
        case PRO_2D_LINE:
        case PRO_2D_CENTER_LINE: {
            auto* l = reinterpret_cast<Pro2dLinedef*>(rec);
            l->end1[0] = e.x1;
            l->end1[1] = e.y1;
            l->end2[0] = e.x2;
            l->end2[1] = e.y2;
            break;
        }
        case PRO_2D_ARC: {
            auto* a = reinterpret_cast<Pro2dArcdef*>(rec);
            a->center[0] = e.cx;
            a->center[1] = e.cy;
            a->radius = e.radius;
            a->start_angle = e.startAngle;
            a->end_angle = e.endAngle;
            break;
        }
        case PRO_2D_CIRCLE:
        case PRO_2D_CONSTR_CIRCLE: {
            auto* c = reinterpret_cast<Pro2dCircledef*>(rec);
            c->center[0] = e.cx;
            c->center[1] = e.cy;
            c->radius = e.radius;
            break;
        }
        case PRO_2D_ELLIPSE: {
            auto* el = reinterpret_cast<Pro2dEllipsedef*>(rec);
            el->origin[0] = e.cx;
            el->origin[1] = e.cy;
            el->x_radius = e.rx;
            el->y_radius = e.ry;
            break;
        }
        default: break;
    }
    return true;
}

}  // namespace simhost
