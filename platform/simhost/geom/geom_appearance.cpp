// Coloured STEP export through the kernel's document framework: the solid, its faces as sub-shapes, the colours
// as surface colours.
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Static.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <STEPControl_Controller.hxx>
#include <Standard_Failure.hxx>
#include <TDF_Label.hxx>
#include <TDocStd_Document.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

#include "platform/simhost/geom/geom_appearance.h"
#include "platform/simhost/geom/geom_internal.h"

namespace simhost::geom {

Status WriteColouredStep(const Shape& shape, const std::string& path, LengthUnit unit,
                         const std::map<int, Rgb>& faceColours, const Rgb* wholeColour) {
    if (!shape.HasSolid()) return Status::Fail("there is no solid to export");
    try {
        SilenceMessenger();
        STEPControl_Controller::Init();
        const char* unitName = unit == LengthUnit::Inch ? "INCH" : "MM";
        Interface_Static::SetCVal("xstep.cascade.unit", unitName);
        Interface_Static::SetCVal("write.step.unit", unitName);
        Handle(XCAFApp_Application) app = XCAFApp_Application::GetApplication();
        Handle(TDocStd_Document) doc;
        app->NewDocument("MDTV-XCAF", doc);
        Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
        Handle(XCAFDoc_ColorTool) colours = XCAFDoc_DocumentTool::ColorTool(doc->Main());
        const TDF_Label solid = shapes->AddShape(shape.impl_->solid, false);
        auto colour = [](const Rgb& c) { return Quantity_Color(c.r, c.g, c.b, Quantity_TOC_sRGB); };
        if (wholeColour) colours->SetColor(solid, colour(*wholeColour), XCAFDoc_ColorSurf);
        for (const auto& [id, c] : faceColours) {
            const TopoDS_Face* face = shape.impl_->Face(id);
            if (!face) continue;
            TDF_Label sub = shapes->AddSubShape(solid, *face);
            if (!sub.IsNull()) colours->SetColor(sub, colour(c), XCAFDoc_ColorSurf);
        }
        STEPCAFControl_Writer w;
        w.SetColorMode(true);
        const bool ok = w.Transfer(doc, STEPControl_AsIs) && w.Write(path.c_str()) == IFSelect_RetDone;
        app->Close(doc);
        return ok ? Status::Ok() : Status::Fail("cannot write " + path);
    } catch (const Standard_Failure& e) {
        return Status::Fail(std::string("kernel failure: ") + e.GetMessageString());
    }
}

}  // namespace simhost::geom
