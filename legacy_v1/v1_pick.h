// Edges and faces named by points of the document, picked on the solid built so far. [UI thread] only.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/toolkit/pro_types.h"

// The point at which an edge record is picked: its "edgeCenter", moved 37° along a circle or ellipse edge it
// lies on. Throws when "edgeCenter" is missing or not an object.
void V1EdgeTopoPickPoint(const nlohmann::json& record, double out[3]);

// "[i:type=T id=N] " for the first eight selections.
std::string V1DescribeSelections(ProSelection* selections, int count);

// What the host finds at the point: the first selection of the item type (6 edge, 5 surface) at index *found,
// or -1; the status, the count and the array (freed by the caller with ProArrayFree) come back too.
struct V1PointPick {
    ProError status = PRO_TK_GENERAL_ERROR;
    ProSelection* selections = nullptr;
    int count = 0;
    int found = -1;
    ~V1PointPick();
};
void V1PickAt(ProMdl part, const double point[3], int itemType, V1PointPick& pick);

// Adds one type-101 instruction for the selection to the curve collection.
void V1AddEdgeInstruction(ProCollection collection, ProSelection edge);

// Adds an instruction for every edge of every contour of the face; the number added, or -1 when the face's
// surface could not be had and -2 when its contours could not.
int V1AddFaceEdges(ProMdl part, ProCollection collection, ProSelection face);

// The edges a node's topo records point at, as curve-collection instructions; the number picked. The tag
// names the builder in the log lines.
int V1CollectTopoEdges(ProMdl part, const nlohmann::json& records, ProCollection collection, const char* tag);
