// Coloured and assembly STEP export through the kernel's document framework: the solid, its faces as sub-shapes,
// the colours as surface colours; an assembly as a tree of named products. Built as a module and loaded on first
// use (see coloured_step.h).
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <APIHeaderSection_MakeHeader.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Static.hxx>
#include <Quantity_Color.hxx>
#include <Quantity_ColorRGBA.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <STEPControl_Controller.hxx>
#include <Standard_Failure.hxx>
#include <gp_Trsf.hxx>
#include <TCollection_ExtendedString.hxx>
#include <TCollection_HAsciiString.hxx>
#include <TDataStd_Name.hxx>
#include <TDF_Label.hxx>
#include <TDF_TagSource.hxx>
#include <TDocStd_Document.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_Color.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

#include "platform/simhost/geom_colour/coloured_step.h"

namespace {

std::size_t entriesCompared = 0;

bool Fail(const std::string& why, char* error, std::size_t errorSize) {
    if (error && errorSize) std::snprintf(error, errorSize, "%s", why.c_str());
    return false;
}

// The entries of a document's colour table, found by cells of twice the kernel's distance between colours: the
// kernel's own look-up compares a colour with every entry of the table, so the faces of a part of many colours
// would cost it the square of their count. A colour within that distance of entries takes the first of them, as
// the kernel's look-up does; another is the table's next entry (with no name: the file writes none).
class ColourTable {
public:
    explicit ColourTable(const Handle(XCAFDoc_ColorTool) & tool) : tool_(tool), cell_(2 * Quantity_Color::Epsilon()) {}

    TDF_Label Entry(const Quantity_Color& colour) {
        const Quantity_ColorRGBA rgba(colour);
        const Cell at = CellOf(colour);
        std::size_t first = entries_.size();
        for (long long dr = -1; dr <= 1; ++dr)
            for (long long dg = -1; dg <= 1; ++dg)
                for (long long db = -1; db <= 1; ++db) {
                    auto it = cells_.find({at[0] + dr, at[1] + dg, at[2] + db});
                    if (it == cells_.end()) continue;
                    for (std::size_t e : it->second) {
                        ++entriesCompared;
                        if (e < first && entries_[e].colour.IsEqual(rgba)) first = e;
                    }
                }
        if (first < entries_.size()) return entries_[first].label;
        const TDF_Label label = TDF_TagSource::NewChild(tool_->BaseLabel());
        XCAFDoc_Color::Set(label, rgba);
        cells_[at].push_back(entries_.size());
        entries_.push_back({rgba, label});
        return label;
    }

private:
    using Cell = std::array<long long, 3>;
    Cell CellOf(const Quantity_Color& c) const {
        return {static_cast<long long>(std::floor(c.Red() / cell_)),
                static_cast<long long>(std::floor(c.Green() / cell_)),
                static_cast<long long>(std::floor(c.Blue() / cell_))};
    }
    struct Kept {
        Quantity_ColorRGBA colour;
        TDF_Label label;
    };
    Handle(XCAFDoc_ColorTool) tool_;
    double cell_;
    std::map<Cell, std::vector<std::size_t>> cells_;
    std::vector<Kept> entries_;
};

// A new document of the kernel's framework, the STEP writer set to the model's length unit.
Handle(TDocStd_Document) NewDocument(const Handle(XCAFApp_Application) & app, const char* unitName) {
    STEPControl_Controller::Init();
    Interface_Static::SetCVal("xstep.cascade.unit", unitName);
    Interface_Static::SetCVal("write.step.unit", unitName);
    Handle(TDocStd_Document) doc;
    app->NewDocument("MDTV-XCAF", doc);
    return doc;
}

// A document of the application, closed however its write ends: one left open stays with the application, and
// with it its shapes, for the life of the process.
class OpenDocument {
public:
    OpenDocument(const Handle(XCAFApp_Application) & app, const Handle(TDocStd_Document) & doc)
        : app_(app), doc_(doc) {}
    ~OpenDocument() {
        try {
            app_->Close(doc_);
        } catch (const Standard_Failure&) {
        }
    }
    OpenDocument(const OpenDocument&) = delete;
    OpenDocument& operator=(const OpenDocument&) = delete;

private:
    Handle(XCAFApp_Application) app_;
    Handle(TDocStd_Document) doc_;
};

// The document's STEP file, the file named `name`.
bool WriteDocument(const Handle(TDocStd_Document) & doc, const char* name, const char* path) {
    STEPCAFControl_Writer w;
    w.SetColorMode(true);
    w.SetNameMode(true);
    // The documents made here carry no volumes, areas or centroids to write, and the writer's look for them
    // walks an assembly's children by number, counting them again for each: past a few thousand components it
    // would cost more than the rest of the write.
    w.SetPropsMode(false);
    if (!w.Transfer(doc, STEPControl_AsIs)) return false;
    APIHeaderSection_MakeHeader header(w.ChangeWriter().Model());
    header.SetName(new TCollection_HAsciiString(name));
    return w.Write(path) == IFSelect_RetDone;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::size_t SimhostColourEntriesCompared() { return entriesCompared; }

extern "C" __attribute__((visibility("default"))) bool SimhostWriteColouredStep(
    const TopoDS_Shape& solid, const simhost::geom_colour::FaceColour* faces, std::size_t count, const double* whole,
    const char* unitName, const char* name, const char* path, char* error, std::size_t errorSize) {
    try {
        Handle(XCAFApp_Application) app = XCAFApp_Application::GetApplication();
        Handle(TDocStd_Document) doc = NewDocument(app, unitName);
        const OpenDocument open(app, doc);
        Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
        Handle(XCAFDoc_ColorTool) colours = XCAFDoc_DocumentTool::ColorTool(doc->Main());
        const TDF_Label top = shapes->AddShape(solid, false);
        TDataStd_Name::Set(top, TCollection_ExtendedString(name, true));
        ColourTable table(colours);
        if (whole)
            colours->SetColor(top, table.Entry(Quantity_Color(whole[0], whole[1], whole[2], Quantity_TOC_sRGB)),
                              XCAFDoc_ColorSurf);
        for (std::size_t i = 0; i < count; ++i) {
            TDF_Label sub = shapes->AddSubShape(top, *faces[i].face);
            if (!sub.IsNull())
                colours->SetColor(sub,
                                  table.Entry(Quantity_Color(faces[i].r, faces[i].g, faces[i].b, Quantity_TOC_sRGB)),
                                  XCAFDoc_ColorSurf);
        }
        const bool ok = WriteDocument(doc, name, path);
        return ok || Fail(std::string("cannot write ") + path, error, errorSize);
    } catch (const Standard_Failure& e) {
        return Fail(std::string("kernel failure: ") + e.GetMessageString(), error, errorSize);
    }
}

extern "C" __attribute__((visibility("default"))) bool SimhostWriteAssemblyStep(
    const simhost::geom_colour::Product* products, std::size_t productCount,
    const simhost::geom_colour::Component* components, std::size_t componentCount, const double* whole,
    const char* unitName, const char* path, char* error, std::size_t errorSize) {
    if (productCount == 0) return Fail("there is no assembly to export", error, errorSize);
    try {
        Handle(XCAFApp_Application) app = XCAFApp_Application::GetApplication();
        Handle(TDocStd_Document) doc = NewDocument(app, unitName);
        const OpenDocument open(app, doc);
        Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
        std::vector<TDF_Label> labels;
        for (std::size_t i = 0; i < productCount; ++i) {
            labels.push_back(products[i].shape ? shapes->AddShape(*products[i].shape, false) : shapes->NewShape());
            TDataStd_Name::Set(labels.back(), TCollection_ExtendedString(products[i].name, true));
        }
        for (std::size_t i = 0; i < componentCount; ++i) {
            const simhost::geom_colour::Component& c = components[i];
            if (c.assembly >= productCount || c.product >= productCount || !c.placement)
                return Fail("a component names no product", error, errorSize);
            shapes->AddComponent(labels[c.assembly], labels[c.product], TopLoc_Location(*c.placement));
        }
        shapes->UpdateAssemblies();
        if (whole) {
            Handle(XCAFDoc_ColorTool) colours = XCAFDoc_DocumentTool::ColorTool(doc->Main());
            colours->SetColor(labels[0], Quantity_Color(whole[0], whole[1], whole[2], Quantity_TOC_sRGB),
                              XCAFDoc_ColorSurf);
        }
        const bool ok = WriteDocument(doc, products[0].name, path);
        return ok || Fail(std::string("cannot write ") + path, error, errorSize);
    } catch (const Standard_Failure& e) {
        return Fail(std::string("kernel failure: ") + e.GetMessageString(), error, errorSize);
    }
}
