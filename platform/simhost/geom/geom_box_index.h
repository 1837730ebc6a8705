// Boxes in a bounding-volume tree, for the sections' loops and the wires' edges.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include <BVH_BoxSet.hxx>
#include <BVH_Tree.hxx>
#include <gp_Pnt2d.hxx>

namespace simhost::geom {

// Boxes in a bounding-volume tree, to find the boxes that meet a box without trying every one. A box that is
// not finite is taken to meet every box.
class BoxIndex {
public:
    struct Box {
        double x0, y0, x1, y1;
        bool Meets(const Box& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
        bool Holds(const gp_Pnt2d& p) const { return p.X() >= x0 && p.X() <= x1 && p.Y() >= y0 && p.Y() <= y1; }
        bool Finite() const { return std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1); }
        // The box a little wider, by more than the rounding of its bounds.
        Box Widened() const {
            const double margin = 1e-9 * (std::fabs(x0) + std::fabs(x1) + std::fabs(y0) + std::fabs(y1)) + 1e-300;
            return {x0 - margin, y0 - margin, x1 + margin, y1 + margin};
        }
    };
    explicit BoxIndex(const std::vector<Box>& boxes) : boxes_(boxes) {
        set_.SetSize(boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i) {
            const Box& b = boxes[i];
            if (b.Finite())
                set_.Add(static_cast<int>(i), BVH_Box<double, 2>(BVH_Vec2d(b.x0, b.y0), BVH_Vec2d(b.x1, b.y1)));
            else everywhere_.push_back(static_cast<int>(i));
        }
        set_.Build();
    }
    const Box& operator[](size_t i) const { return boxes_[i]; }
    // The boxes, by index in order, that meet `box`.
    void Meeting(const Box& box, std::vector<int>& out) const {
        out = everywhere_;
        const opencascade::handle<BVH_Tree<double, 2>>& tree = set_.BVH();
        if (set_.Size() > 0 && !tree.IsNull() && tree->Length() > 0) {
            std::vector<int> stack = {0};
            while (!stack.empty()) {
                const int node = stack.back();
                stack.pop_back();
                const BVH_Vec2d& lo = tree->MinPoint(node);
                const BVH_Vec2d& hi = tree->MaxPoint(node);
                if (!box.Meets(Box{lo.x(), lo.y(), hi.x(), hi.y()})) continue;
                if (!tree->IsOuter(node)) {
                    stack.push_back(tree->template Child<0>(node));
                    stack.push_back(tree->template Child<1>(node));
                    continue;
                }
                for (int k = tree->BegPrimitive(node); k <= tree->EndPrimitive(node); ++k) {
                    const int index = set_.Element(k);
                    if (box.Meets(boxes_[static_cast<size_t>(index)])) out.push_back(index);
                }
            }
        }
        std::sort(out.begin(), out.end());
    }

private:
    std::vector<Box> boxes_;
    mutable BVH_BoxSet<double, 2, int> set_;
    std::vector<int> everywhere_;
};

}  // namespace simhost::geom
