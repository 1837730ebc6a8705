// Records of stored shapes (geom::Shape::Save) rewritten with the kernel's own calls, as a file from outside can
// rewrite them: the kernel's B-rep of the record read, changed and written again, and the record sealed again as
// the host seals its own. For sources compiled with the kernel's headers.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <BRep_Builder.hxx>
#include <BinTools.hxx>
#include <Message_ProgressRange.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Shape.hxx>

#include "tests/support/stored_record.h"

namespace testsupport {

// The record with its B-rep (the compound of the bodies, the face table, the edge table and the curve edges)
// changed by `change`, sealed again.
inline std::string RewrittenRecord(const std::string& text, const std::function<void(TopoDS_Shape&)>& change) {
    std::string bytes = FromBase64(text);
    bytes.resize(bytes.size() - 8);
    int64_t size = 0;
    const size_t brep = 4 + 8 + 8;  // the magic, present, has a solid; then the B-rep's length and the B-rep
    std::memcpy(&size, bytes.data() + brep, sizeof size);
    std::istringstream in(bytes.substr(brep + 8, static_cast<size_t>(size)), std::ios::binary);
    TopoDS_Shape shape;
    BinTools::Read(shape, in, Message_ProgressRange());
    change(shape);
    std::ostringstream out(std::ios::binary);
    BinTools::Write(shape, out, false, false, BinTools_FormatVersion_CURRENT, Message_ProgressRange());
    const std::string edited = out.str();
    const int64_t n = static_cast<int64_t>(edited.size());
    std::string record = bytes.substr(0, brep);
    record.append(reinterpret_cast<const char*>(&n), sizeof n);
    record += edited + bytes.substr(brep + 8 + static_cast<size_t>(size));
    const uint64_t h = Checksum(record);
    record.append(reinterpret_cast<const char*>(&h), sizeof h);
    return Base64(record);
}

// The record with its bodies and every entry of its tables placed by `at`, each after its own location.
inline std::string PlacedRecord(const std::string& text, const TopLoc_Location& at) {
    return RewrittenRecord(text, [&at](TopoDS_Shape& all) {
        BRep_Builder b;
        const auto placed = [&at](const TopoDS_Shape& s) { return s.Located(at * s.Location(), false); };
        std::vector<TopoDS_Shape> parts;
        for (TopoDS_Iterator it(all, false, false); it.More(); it.Next()) parts.push_back(it.Value());
        TopoDS_Compound whole;
        b.MakeCompound(whole);
        for (size_t k = 0; k < parts.size(); ++k) {
            if (k == 0) {
                b.Add(whole, placed(parts[k]));
                continue;
            }
            TopoDS_Compound table;
            b.MakeCompound(table);
            for (TopoDS_Iterator it(parts[k], false, false); it.More(); it.Next()) b.Add(table, placed(it.Value()));
            b.Add(whole, table);
        }
        all = whole;
    });
}

}  // namespace testsupport
