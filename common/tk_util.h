// Toolkit helpers both engines share: host names, finding earlier features again, element-tree steps,
// contour and section helpers, and names of host constants for log lines. [UI thread] None throws; each
// reports its own failure in the engine log and answers false, an unchanged result or the host status.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>

#include "platform/toolkit/pro_toolkit.h"

// A toolkit array of one integer (feature ids, options), or null when the host cannot allocate it; freed (and
// nulled) by FreeIntArray.
int* IntArrayOf(int value);
void FreeIntArray(int*& array);

// Utf8ToProName, or the empty name with a WARN line; false on failure.
bool ToProNameOrEmpty(const std::string& text, ProCharType* out, const char* tag = "name");

// The host feature an earlier node created: by its registered feature id, else by name. 0, -2 (no out),
// -4 (nothing to look by, or a name that does not convert), or the failed lookup's status.
ProError ResolvePriorFeature(ProMdl model, const std::string& nodeId,
                             const std::unordered_map<std::string, int>& registry, const std::string& name,
                             ProFeature* out, const char* tag = "resolve");

// Id of the feature's first active axis item; 0 when there is none.
int FirstActiveAxisIdOfFeature(ProFeature* feature);

// Diagnostic: whether looking the axis up by its feature's name finds the one just built.
void LogDatumAxisIdentity(ProMdl model, ProFeature* axisFeature, int builtAxisId, const char* tag = "axis",
                          const std::string& nodeId = std::string());

// True when the feature of that id is a sketched datum curve (PRO_FEAT_CURVE).
bool CheckFeatureIsDatumCurve(ProMdl model, int featureId, const char* tag = "chk",
                              const std::string& nodeId = std::string());

// Element-tree steps: each allocates one element, gives it its value and adds it under parent, and answers the
// new element; null when a step failed, the element then freed again. A null parent (an earlier step failed)
// and a null value (string, reference, collection) fail too. With status, the failing step's status there
// (PRO_TK_BAD_INPUTS for a null parent or value, PRO_TK_GENERAL_ERROR when the host made no element), else
// PRO_TK_NO_ERROR.
ProElement AddCheckedCompound(ProElement parent, int id, ProError* status = nullptr);
ProElement AddCheckedInt(ProElement parent, int id, int value, ProError* status = nullptr);
ProElement AddCheckedDouble(ProElement parent, int id, double value, ProError* status = nullptr);
ProElement AddCheckedWstring(ProElement parent, int id, const ProCharType* value, ProError* status = nullptr);
ProElement AddCheckedReference(ProElement parent, int id, ProReference ref, ProError* status = nullptr);
ProElement AddCheckedCollection(ProElement parent, int id, ProCollection collection, ProError* status = nullptr);

// What AddValueElement adds: the element id, its kind (1 integer, 2 floating, any other a compound) and value,
// under parent; the root is the caller's, kept beside it.
struct ElementValueSpec {
    ProElement root = nullptr;
    ProElement parent = nullptr;  // in: where the element goes; out: the new element, null when it failed
    int elemId = 0;
    int kind = 0;
    int intValue = 0;
    double doubleValue = 0.0;
};

// The step of AddCheckedInt, AddCheckedDouble or AddCheckedCompound for the value's kind; the new element
// replaces the value's parent, so a caller adding siblings puts their parent back before each call. The
// failing step's status, else PRO_TK_NO_ERROR.
ProError AddValueElement(ElementValueSpec& value);

// Leaves whose failure the tree does without: an integer child (AddCheckedInt, its answer not looked at), and a
// compound child handed out through out (may be null) only when it was added.
void AddIntElementChild(ProElement parent, int elementId, int value);
bool AddCompoundElementChild(ProElement parent, int elementId, ProElement* out);

// A reference element added under parent even when ref is null or cannot be set: the slot then holds no
// reference and the host's feature creation answers for it. The element, or null when it could not be made or
// added; with status, the allocation's or the add's status.
ProElement AddReferenceSlot(ProElement parent, int id, ProReference ref, ProError* status = nullptr);

// The element directly under root with that id: the one already there, else a new compound added under root
// (AddCheckedCompound). Null when neither; with status as AddCheckedCompound's, PRO_TK_NO_ERROR when found.
ProElement RootChildOrAdded(ProElement root, int id, ProError* status = nullptr);

// The edge's id, or fallback when the host cannot give it.
int EdgeIdOr(ProEdge edge, int fallback);

// PRO_E_STD_FEATURE_NAME holding the name under root: the empty name (with ToProNameOrEmpty's WARN line under
// tag) when it does not convert. False when the element could not be added.
bool AddCheckedFeatureName(ProElement root, const std::string& name, const char* tag);

// A selection of the whole model, as feature creation takes it (freed by the caller with ProSelectionFree); null
// when the model item or the selection cannot be made.
ProSelection ModelSelectionOf(ProMdl model);

// The tree's feature created in the part with no options and without resolve mode; the host's error list is
// logged under tag for the node, and with logStatus the creation's status before it, as
// "[tag] ProFeatureWithoptionsCreate=<status> id=<node>". False, with nothing tried, when the part's selection
// cannot be made; otherwise the creation's status in *status.
bool CreatePartFeature(ProMdl part, ProElement tree, const char* tag, const std::string& nodeId, bool logStatus,
                       ProFeature* feature, ProError* status);

// ProFeatureWithoptionsDelete of one feature (delete option 0, without resolve mode): a feature the host made
// but cannot regenerate goes again. The deletion's status; PRO_TK_GENERAL_ERROR (-1) when the toolkit arrays
// cannot be made.
ProError DeleteFeatureById(ProSolid solid, int featureId);

// Host arrays of the contour's edges / the surface's contours; the caller frees them with ProArrayFree.
ProError CollectContourEdges(ProSurface surface, ProContour contour, ProEdge** out);
ProError CollectSurfaceContours(ProSurface surface, ProContour** out);
// Every edge of every loop of the face, loop by loop: visit(loop index, edge index, edge); a loop whose edges
// cannot be had is passed over. The number of loops, or -1 when the face's loops cannot be had.
int VisitFaceEdges(ProSurface surface, const std::function<void(int loop, int index, ProEdge edge)>& visit);
// Every edge of every loop of every face of the solid, face by face (an edge two faces share comes twice).
void VisitSolidFaceEdges(ProSolid solid, const std::function<void(ProSurface face, ProEdge edge)>& visit);

// Whether (x, y) lies on the entity within the section's epsilon (1e-6 when the host gives none).
bool IsPointOnSectionEntity(ProSection section, int entityId, double x, double y);

// The angle in [0, 2π).
double NormalizeAngle2Pi(double angle);

struct ProReferenceDeleter {
    void operator()(ProReference reference) const;
};

// Millimetres per unit of the model's length unit; false (out untouched) for a null model and when the unit
// cannot be read or is not known.
bool ModelMillimetresPerUnit(ProMdl model, double* mmPerUnit);

// ---- Names for log lines ------------------------------------------------------------------------------

const char* ElementIdName(int elemId);
const char* FeatureTypeName(int featureType);
void DumpFeatureErrorList(const ProErrorlist& errors, const char* tag = "feat",
                          const std::string& nodeId = std::string());
