// Basic types of the host toolkit: statuses, handles, records, element ids and enumerations.
#pragma once

#include <cstdint>

typedef int ProError;

// One constant per number; callers test the number their step expects.
enum : int {
    PRO_TK_NO_ERROR = 0,
    PRO_TK_GENERAL_ERROR = -1,
    PRO_TK_BAD_ARGUMENT = -2,  // the engine's own "unusable input" result
    PRO_TK_BAD_INPUTS = -3,
    PRO_TK_E_NOT_FOUND = -4,
    PRO_TK_E_FOUND = -5,
    PRO_TK_NO_CHANGE_OR_TOO_LONG = -6,  // "no change" for a dimension symbol, "line too long" for a name
    PRO_TK_BAD_CONTEXT = -8,
    PRO_TK_OUT_OF_MEMORY = -10,
    PRO_TK_MISSING_FUNCTION = -11,  // fixed answer of a missing name-style or with-options function
    PRO_TK_NO_CHANGE = -12,
    PRO_TK_UNSUPPORTED_16 = -16,
    PRO_TK_INVALID_TYPE = -18,
    PRO_TK_INVALID_NAME = -22,
    PRO_TK_ABORT = -25,
    PRO_TK_UNATTACHED_FEATS = -55,
    PRO_TK_REGEN_AGAIN = -56,
    PRO_TK_UNSUPPORTED = -58,
};

// The host's character: one UTF-16 code unit. Never wchar_t, which is 32 bits here.
typedef char16_t ProCharType;

enum : int {
    PRO_NAME_SIZE = 32,      // names, terminator included
    PRO_MDLNAME_SIZE = 362,  // model names, terminator included
    PRO_PATH_SIZE = 260,     // paths, terminator included
    PRO_LINE_SIZE = 81,      // a host line (80 characters and the terminator)
    PRO_COMMENT_SIZE = 256,
};

typedef ProCharType ProName[PRO_NAME_SIZE];
typedef ProCharType ProMdlName[PRO_MDLNAME_SIZE];
typedef ProCharType ProPath[PRO_PATH_SIZE];
typedef ProCharType ProLine[PRO_LINE_SIZE];
typedef ProCharType ProComment[PRO_COMMENT_SIZE];

typedef int ProBoolean;
enum : int { PRO_B_FALSE = 0, PRO_B_TRUE = 1 };
enum : int { PRO_VALUE_UNUSED = -1 };

typedef void* ProAppData;
typedef void* ProArray;
typedef double ProVector[3];
typedef double Pro3dPnt[3];
typedef double Pro2dPnt[2];
typedef double ProMatrix[4][4];
typedef double ProUvParam[2];
typedef int ProTriangle[3];

// Handles: opaque pointers owned by the host. A solid is the same handle as its model.
typedef struct ProMdlHandle* ProMdl;
typedef ProMdl ProSolid;
typedef ProMdl ProAssembly;
typedef struct ProSelectionHandle* ProSelection;
typedef struct ProReferenceHandle* ProReference;
typedef struct ProElementHandle* ProElement;
typedef struct ProElempathHandle* ProElempath;
typedef struct ProSectionHandle* ProSection;
typedef struct ProUdfdataHandle* ProUdfdata;
typedef struct ProUdfrequiredrefHandle* ProUdfrequiredref;
typedef struct ProUdfvardimHandle* ProUdfvardim;
typedef struct ProUdfreferenceHandle* ProUdfreference;
typedef struct ProGeomHandle* ProSurface;
typedef struct ProGeomHandle* ProEdge;
typedef struct ProGeomHandle* ProContour;
typedef struct ProGeomHandle* ProCurve;
typedef struct ProGeomHandle* ProAxis;
typedef struct ProGeomHandle* ProCsys;
typedef struct ProGeomHandle* ProQuilt;
typedef struct ProGeomHandle* ProPoint;
typedef struct ProCollectionHandle* ProCollection;
typedef struct ProCrvcollinstrHandle* ProCrvcollinstr;
typedef struct ProSrfcollinstrHandle* ProSrfcollinstr;
typedef struct ProSrfcollrefHandle* ProSrfcollref;
typedef struct ProSecerrorHandle* ProWSecerror;
typedef struct ProTessellationHandle* ProTessellation;
typedef struct ProTessinputHandle* ProSurfaceTessellationInput;
typedef struct ProIntfDataSourceHandle* ProIntfDataSourcePtr;

typedef int ProType;
typedef int ProMdlType;
typedef int ProMdlfileType;

typedef struct ProModelitemRec {
    ProType type;
    int id;
    ProMdl owner;
} ProModelitem;
typedef ProModelitem ProFeature;
typedef ProModelitem ProGeomitem;
typedef ProModelitem ProGroup;
typedef ProModelitem ProAsmcomp;
typedef ProModelitem ProDimension;

typedef struct ProSolidBodyRec {
    ProMdl owner;
    int id;
} ProSolidBody;

typedef int ProIdTable[25];

// One component constraint (type, assembly-side and component-side references, offset); held in toolkit arrays.
typedef struct ProAsmcompconstraintHandle* ProAsmcompconstraint;

typedef struct ProAsmcomppathRec {
    ProSolid owner;
    int comp_id_table[25];
    int table_num;
} ProAsmcomppath;

// Element paths: each item names a child by element id.
enum : int { PRO_ELEM_PATH_ITEM_TYPE_FEATID = 1, PRO_ELEM_PATH_ITEM_TYPE_INDEX = 2 };
typedef struct ProElempathItemRec {
    int type;
    union {
        int elem_id;
        int elem_index;
    } path_item;
} ProElempathItem;

// Error list filled by feature creation and redefinition.
enum : int { PRO_MAX_FEATURE_ERRORS = 50 };
typedef struct ProItemerrorRec {
    int err_item_id;
    int err_item_type;
    ProError error;
} ProItemerror;
typedef struct ProErrorlistRec {
    int error_number;
    ProItemerror error_list[PRO_MAX_FEATURE_ERRORS];
} ProErrorlist;

// Special value held by an element (PRO_E_SKETCHER holds the section).
typedef struct ProValueDataRec {
    int type;
    union {
        int i;
        double d;
        void* p;
    } v;
} ProValueData;

// Sketch entity records. Angles are radians, arcs run counter-clockwise from start to end.
enum : int {
    PRO_2D_POINT = 1,
    PRO_2D_LINE = 2,
    PRO_2D_CENTER_LINE = 3,
    PRO_2D_ARC = 4,
    PRO_2D_CIRCLE = 5,
    PRO_2D_COORD_SYS = 6,
    PRO_2D_POLYLINE = 7,
    PRO_2D_SPLINE = 8,
    PRO_2D_CONSTR_CIRCLE = 10,
    PRO_2D_BLEND_VERTEX = 11,
    PRO_2D_ELLIPSE = 12,
    PRO_2D_CONIC = 13,
    PRO_2D_B_SPLINE = 15,
};
typedef struct Pro2dEntdefRec {
    int type;
} Pro2dEntdef;
typedef struct Pro2dPointdefRec {
    int type;
    Pro2dPnt pnt;
} Pro2dPointdef;
typedef struct Pro2dLinedefRec {
    int type;
    Pro2dPnt end1;
    Pro2dPnt end2;
} Pro2dLinedef;
typedef struct Pro2dArcdefRec {
    int type;
    Pro2dPnt center;
    double start_angle;
    double end_angle;
    double radius;
} Pro2dArcdef;
typedef struct Pro2dCircledefRec {
    int type;
    Pro2dPnt center;
    double radius;
} Pro2dCircledef;
typedef struct Pro2dEllipsedefRec {
    int type;
    Pro2dPnt origin;
    double x_radius;
    double y_radius;
    double rotation;  // radians, counter-clockwise from the section's x axis to the x radius
} Pro2dEllipsedef;
typedef struct Pro2dSplinedefRec {
    int type;
    int tangency_type;  // 4 closed, else 0
    int n_points;
    Pro2dPnt* point_arr;
    double start_tang_angle;
    double end_tang_angle;
} Pro2dSplinedef;
typedef struct Pro2dBSplinedefRec {
    int type;
    int degree;
    int n_knots;
    double* knots;
    int n_c_points;
    Pro2dPnt* c_pnts;
    double* weights;  // null: non-rational
} Pro2dBSplinedef;

enum : int {
    PRO_ENT_WHOLE = 1,
    PRO_ENT_START = 2,
    PRO_ENT_END = 3,
    PRO_ENT_CENTER = 4,
};

// Geometry data records (ProGeomitemdataFree releases them).
enum : int {
    PRO_SRF_PLANE = 34,
    PRO_SRF_CYL = 36,
    PRO_SRF_CONE = 37,
    PRO_SRF_TORUS = 38,
    PRO_SRF_COONS = 39,
    PRO_SRF_SPL = 40,
    PRO_SRF_FIL = 41,
    PRO_SRF_RUL = 42,
    PRO_SRF_REV = 43,
    PRO_SRF_TABCYL = 44,
    PRO_SRF_B_SPL = 45,
};
enum : int {
    PRO_ENT_LINE = 2,
    PRO_ENT_ARC = 3,
    PRO_ENT_CIRCLE = 10,
    PRO_ENT_SPLINE = 19,
    PRO_ENT_ELLIPSE = 30,
    PRO_ENT_CMP_CRV = 41,
};
typedef struct ProSurfacedataRec {
    int type;
    double uv_min[2];
    double uv_max[2];
    int orient;  // 1 as the surface, -1 reversed
    ProVector e1;
    ProVector e2;
    ProVector e3;  // plane normal, cylinder/cone axis
    Pro3dPnt origin;
    double radius1;
    double radius2;
    double alpha;  // cone half-angle
} ProSurfacedata;
typedef struct ProCurvedataRec {
    int type;
    Pro3dPnt end1;  // line ends
    Pro3dPnt end2;
    Pro3dPnt origin;  // arc and circle centre
    ProVector vector1;
    ProVector vector2;
    ProVector normal;
    double radius;
    double start_angle;
    double end_angle;
} ProCurvedata;
typedef struct ProAxisdataRec {
    Pro3dPnt end1;
    Pro3dPnt end2;
} ProAxisdata;
typedef struct ProCsysdataRec {
    ProVector x_vector;
    ProVector y_vector;
    ProVector z_vector;
    Pro3dPnt origin;
} ProCsysdata;
typedef struct ProGeomitemdataRec {
    int obj_type;
    ProSurfacedata* p_surface_data;
    ProCurvedata* p_curve_data;
    ProAxisdata* p_axis_data;
    ProCsysdata* p_csys_data;
} ProGeomitemdata;

typedef struct ProMassPropertyRec {
    double volume;
    double surface_area;
    double density;
    double mass;
    double center_of_gravity[3];
    double coor_sys_inertia[3][3];
    double coor_sys_inertia_tensor[3][3];
    double cg_inertia_tensor[3][3];
    double principal_moments[3];
    double principal_axes[3][3];
} ProMassProperty;

typedef struct ProUnitsystemRec {
    ProMdl owner;
    ProName name;
} ProUnitsystem;
typedef struct ProUnititemRec {
    ProMdl owner;
    ProName name;
} ProUnititem;
enum : int { PRO_UNITTYPE_LENGTH = 0 };

// Parameters and relations.
enum : int {
    PRO_PARAM_DOUBLE = 50,
    PRO_PARAM_STRING = 51,
    PRO_PARAM_INTEGER = 52,
    PRO_PARAM_BOOLEAN = 53,
    PRO_PARAM_NOTE_ID = 54,
};
typedef struct ProParamvalueRec {
    int type;
    union {
        double d_val;
        int i_val;
        short l_val;
        ProLine s_val;
    } value;
} ProParamvalue;
typedef struct ProParameterRec {
    ProModelitem owner;
    ProName id;
} ProParameter;
typedef struct ProRelsetRec {
    ProModelitem owner;
    int id;
} ProRelset;
typedef struct ProUnititemRec* ProUnitsPtr;

typedef struct ProRayRec {
    Pro3dPnt start_point;
    ProVector dir_vector;
} ProRay;

typedef struct ProSectionConstraintRec {
    int type;
    int status;
    int n_refs;
} ProSectionConstraintInfo;

// Visit actions and filters. An action answering non-zero stops the visit; the visit answers that status.
typedef ProError (*ProFeatureVisitAction)(ProFeature* feature, ProError status, ProAppData data);
typedef ProError (*ProFeatureFilterAction)(ProFeature* feature, ProAppData data);
typedef ProError (*ProGeomitemAction)(ProGeomitem* item, ProError status, ProAppData data);
typedef ProError (*ProGeomitemFilter)(ProGeomitem* item, ProAppData data);
typedef ProError (*ProSurfaceVisitAction)(ProSurface surface, ProError status, ProAppData data);
typedef ProError (*ProSurfaceFilterAction)(ProSurface surface, ProAppData data);
typedef ProError (*ProContourVisitAction)(ProContour contour, ProError status, ProAppData data);
typedef ProError (*ProContourFilterAction)(ProContour contour, ProAppData data);
typedef ProError (*ProEdgeVisitAction)(ProEdge edge, ProError status, ProAppData data);
typedef ProError (*ProEdgeFilterAction)(ProEdge edge, ProAppData data);
typedef ProError (*ProQuiltVisitAction)(ProQuilt quilt, ProError status, ProAppData data);
typedef ProError (*ProQuiltFilterAction)(ProQuilt quilt, ProAppData data);
typedef ProError (*ProCsysVisitAction)(ProCsys csys, ProError status, ProAppData data);
typedef ProError (*ProCsysFilterAction)(ProCsys csys, ProAppData data);
typedef ProError (*ProDimensionVisitAction)(ProDimension* dim, ProError status, ProAppData data);
typedef ProError (*ProDimensionFilterAction)(ProDimension* dim, ProAppData data);
typedef ProError (*ProSolidRelsetVisitAction)(ProRelset* relset, ProAppData data);

// Item types (model items and geometry items).
enum : int {
    PRO_TYPE_UNUSED = -1,
    PRO_ASSEMBLY = 1,
    PRO_PART = 2,
    PRO_FEATURE = 3,
    PRO_SURFACE = 5,
    PRO_EDGE = 6,
    PRO_DIMENSION = 8,
    PRO_AXIS = 21,
    PRO_CSYS = 25,
    PRO_QUILT = 57,
    PRO_CURVE = 62,
    PRO_POINT = 66,
    PRO_EDGE_START = 74,
    PRO_EDGE_END = 75,
    PRO_BODY = 98,
    PRO_COMP_CRV = 180,
    PRO_GROUP = 181,
};
enum : int { PRO_MDL_ASSEMBLY = 1, PRO_MDL_PART = 2 };
enum : int { PRO_MDLFILE_UNUSED = -1, PRO_MDLFILE_ASSEMBLY = 1, PRO_MDLFILE_PART = 2 };

// Feature statuses, options and regeneration flags.
enum : int {
    PRO_FEAT_ACTIVE = 0,
    PRO_FEAT_INACTIVE = 1,
    PRO_FEAT_SUPPRESSED = 5,
    PRO_FEAT_UNREGENERATED = 6,
};
enum : int {
    PRO_FEAT_CR_NO_OPTS = 0,
    PRO_FEAT_CR_INCOMPLETE_FEAT = 2,
};
enum : int {
    PRO_REGEN_NO_FLAGS = 0,
    PRO_REGEN_FORCE_REGEN = 16,
    PRO_REGEN_NO_RESOLVE_MODE = 128,
};
enum : int { PRO_BODY_STATE_ACTIVE = 4 };
enum : int { PRO_UV_OUTSIDE = 0, PRO_UV_INSIDE = 1 };

// Feature types (value of PRO_E_FEATURE_TYPE) and forms.
enum : int {
    PRO_FEAT_FIRST_FEAT = 0,
    PRO_FEAT_HOLE = 911,
    PRO_FEAT_ROUND = 913,
    PRO_FEAT_CHAMFER = 914,
    PRO_FEAT_CUT = 916,
    PRO_FEAT_PROTRUSION = 917,
    PRO_FEAT_RIB = 920,
    PRO_FEAT_DATUM = 923,
    PRO_FEAT_UDF = 925,
    PRO_FEAT_DATUM_AXIS = 926,
    PRO_FEAT_DRAFT = 927,
    PRO_FEAT_SHELL = 928,
    PRO_FEAT_DATUM_POINT = 931,
    PRO_FEAT_DATUM_SURF = 942,
    PRO_FEAT_DATUM_QUILT = 946,
    PRO_FEAT_CURVE = 949,
    PRO_FEAT_CSYS = 979,
    PRO_FEAT_COMPONENT = 1000,
    PRO_FEAT_COSMETIC = 1070,
    PRO_FEAT_GEOM_COPY = 1084,
    PRO_FEAT_IMPORT = 1100,
    PRO_FEAT_GEN_MERGE = 1238,
    PRO_FEAT_MOVE_FACE = 1254,
};
enum : int {
    PRO_EXTRUDE = 1,
    PRO_REVOLVE = 2,
    PRO_BLEND = 3,
    PRO_SWEEP = 4,
    PRO_THICKEN = 512,
};
enum : int { PRO_CURVE_TYPE_SKETCHED = 0, PRO_CURVE_TYPE_FROM_EQUATION = 27 };

// Extrude depth types, side 1 (FROM) and side 2 (TO).
enum : int {
    PRO_EXT_DEPTH_FROM_BLIND = 128,
    PRO_EXT_DEPTH_FROM_NEXT = 256,
    PRO_EXT_DEPTH_FROM_ALL = 512,
    PRO_EXT_DEPTH_FROM_INTERSECT = 1024,
    PRO_EXT_DEPTH_FROM_REF = 2048,
    PRO_EXT_DEPTH_SYMMETRIC = 4096,
    PRO_EXT_DEPTH_TO_BLIND = 262144,
    PRO_EXT_DEPTH_TO_NEXT = 524288,
    PRO_EXT_DEPTH_TO_ALL = 1048576,
    PRO_EXT_DEPTH_TO_INTERSECT = 2097152,
    PRO_EXT_DEPTH_TO_REF = 4194304,
    PRO_EXT_DEPTH_TO_SYMMETRIC = 268435456,
};
// Revolve angle types (439 FROM, 440 TO); the FROM values share numbers with depth types above.
enum : int {
    PRO_REV_ANG_FROM_NONE = 262144,
    PRO_REV_ANG_FROM_VALUE = 4096,
    PRO_REV_ANG_TO_VALUE = 4194304,
    PRO_REV_ANG_SYMMETRIC = 536870912,
};
enum : int {
    PRO_REV_MATERIAL_ADD = -1,
    PRO_REV_MATERIAL_REMOVE = 916,
};
enum : int { PRO_MATRLSIDE_ONE = 1, PRO_MATRLSIDE_TWO = 2, PRO_MATRLSIDE_BOTH = 3 };
enum : int { PRO_REVOLVE_AXIS_FROM_SECTION = 1, PRO_REVOLVE_AXIS_FROM_REF = -1 };

// Data exchange.
enum : int { PRO_INTF_IMPORT_IGES = 1, PRO_INTF_IMPORT_STEP = 6 };
enum : int { PRO_INTF_IGES = 3, PRO_INTF_STEP = 4 };
enum : int { PRO_INTF_EXPORT_STEP = 1 };
// What an outline computation leaves out.
typedef enum {
    PRO_OUTL_EXC_DATUM_PLANE = 1,
    PRO_OUTL_EXC_DATUM_POINT,
    PRO_OUTL_EXC_DATUM_CSYS,
    PRO_OUTL_EXC_DATUM_AXES,
    PRO_OUTL_EXC_FACETS,
    PRO_OUTL_EXC_ALL_CRVS
} ProSolidOutlExclTypes;
enum : int { PRO_ACCURACY_RELATIVE = 1, PRO_ACCURACY_ABSOLUTE = 2 };

// Element ids.
enum : int {
    PRO_E_THICKNESS = 4,
    PRO_E_REV_ANGLE = 6,
    PRO_E_SHELL_SRF = 73,
    PRO_E_SHELL_THICK = 74,
    PRO_E_FEATURE_TREE = 386,
    PRO_E_FEATURE_TYPE = 387,
    PRO_E_FEATURE_FORM = 388,
    PRO_E_DTMPLN_CONSTRAINTS = 410,
    PRO_E_DTMPLN_CONSTRAINT = 411,
    PRO_E_DTMPLN_CONSTR_TYPE = 412,
    PRO_E_DTMPLN_CONSTR_REF = 413,
    PRO_E_DTMPLN_CONSTR_REF_OFFSET = 414,
    PRO_E_EXT_DEPTH_FROM = 428,
    PRO_E_EXT_DEPTH_TO = 429,
    PRO_E_EXT_DEPTH_FROM_TYPE = 430,
    PRO_E_EXT_DEPTH_FROM_VALUE = 431,
    PRO_E_EXT_DEPTH_FROM_REF = 432,
    PRO_E_EXT_DEPTH_TO_TYPE = 433,
    PRO_E_EXT_DEPTH_TO_VALUE = 434,
    PRO_E_EXT_DEPTH_TO_REF = 435,
    PRO_E_STD_DIRECTION = 436,
    PRO_E_REV_ANGLE_FROM = 437,
    PRO_E_REV_ANGLE_TO = 438,
    PRO_E_REV_ANGLE_FROM_TYPE = 439,
    PRO_E_REV_ANGLE_TO_TYPE = 440,
    PRO_E_REV_ANGLE_FROM_VAL = 441,
    PRO_E_REV_ANGLE_TO_VAL = 442,
    PRO_E_STD_SECTION = 447,
    PRO_E_STD_SEC_SETUP_PLANE = 450,
    PRO_E_STD_SEC_PLANE = 451,
    PRO_E_STD_SEC_PLANE_VIEW_DIR = 452,
    PRO_E_STD_SEC_PLANE_ORIENT_DIR = 454,
    PRO_E_SKETCHER = 458,
    PRO_E_STD_MATRLSIDE = 499,
    PRO_E_CURVE_TYPE = 511,
    PRO_E_STD_EXT_DEPTH = 515,
    PRO_E_PATTERN_ROOT = 604,
    PRO_E_STD_SEC_METHOD = 725,
    PRO_E_STD_SEC_SELECT = 726,
    PRO_E_STD_USEQLT_QLT = 754,
    PRO_E_STD_USEQLT_SIDE = 755,
    PRO_E_SWEEP_SECTION = 897,
    PRO_E_EXT_SURF_CUT_SOLID_TYPE = 1956,
    PRO_E_STD_FEATURE_NAME = 1964,
    PRO_E_DTMAXIS_CONSTRAINTS = 2015,
    PRO_E_DTMAXIS_CONSTRAINT = 2016,
    PRO_E_DTMAXIS_CONSTR_TYPE = 2017,
    PRO_E_DTMAXIS_CONSTR_REF = 2018,
    PRO_E_REMOVE_MATERIAL = 2023,
    PRO_E_RNDCH_SETS = 2101,
    PRO_E_RNDCH_SET = 2102,
    PRO_E_RNDCH_CHAMFER_SCHEME = 2103,
    PRO_E_RNDCH_REFERENCE_SURFACE = 2104,
    PRO_E_RNDCH_REFERENCES = 2121,
    PRO_E_STD_CURVE_COLLECTION_APPL = 2124,
    PRO_E_SEC_USE_SKETCH = 2195,
    PRO_E_STD_SURF_COLLECTION_APPL = 2213,
    PRO_E_FEAT_FORM_IS_THIN = 3176,
    PRO_E_REVOLVE_AXIS = 3279,
    PRO_E_REVOLVE_AXIS_OPT = 3280,
    PRO_E_DPOINT_TYPE = 3179,
    PRO_E_DPOINT_OFST_CSYS_TYPE = 3113,
    PRO_E_DPOINT_OFST_CSYS_REF = 3114,
    PRO_E_DPOINT_OFST_CSYS_WITH_DIMS = 3115,
    PRO_E_DPOINT_OFST_CSYS_PNT = 3120,
    PRO_E_DPOINT_OFST_CSYS_PNTS_ARRAY = 3121,
    PRO_E_DPOINT_OFST_CSYS_DIR1_VAL = 3117,
    PRO_E_DPOINT_OFST_CSYS_DIR2_VAL = 3118,
    PRO_E_DPOINT_OFST_CSYS_DIR3_VAL = 3119,
    PRO_E_STD_EXT_DEPTH_FROM_EXTEND = 6012,
    PRO_E_STD_EXT_DEPTH_TO_EXTEND = 6013,
};

// Sweep trees: the trajectories compound with its curve chain and section frame, the profile compound with
// the section. Values of the frame setup: normal to the trajectory, kept orientation, pivot direction.
enum : int {
    PRO_E_SWP_TRAJ_REF = 15,
    PRO_E_SWP_TRAJ = 1176,
    PRO_E_SWP_FRAME = 1159,
    PRO_E_SWP_FRAME_SETUP = 1170,
    PRO_E_SWP_FRAME_OPT = 1171,
    PRO_E_SWP_FRAME_DIR = 1172,
    PRO_E_SWP_FRAME_DIR_REF_COMP = 3252,
    PRO_E_SWP_FRAME_DIR_REF = 3253,
    PRO_E_SWP_FRAME_DIR_FLIP = 3254,
    PRO_E_SWP_PROFILE = 3164,
    PRO_E_SWP_TRAJECTORIES = 3165,
    PRO_E_SWP_SECTION_KIND = 1168,
    PRO_E_SWP_TANGENCY = 1651,
    PRO_E_SWP_ATTR = 5528,
};
enum : int { PRO_FRAME_NORM_ORIGIN = 0, PRO_FRAME_PIVOT_DIR = 512, PRO_FRAME_KEEP_ORIENTATION = 0x4000000 };

// Datum curves from an equation (PRO_E_CURVE_TYPE 27): the coordinate system, its kind, the parameter range
// and the equation text.
enum : int {
    PRO_E_CURVE_EQUATION = 300,
    PRO_E_CURVE_EQ_CSYS = 4316,
    PRO_E_CURVE_EQ_CSYS_TYPE = 4317,
    PRO_E_CURVE_EQ_T_FROM = 4318,
    PRO_E_CURVE_EQ_T_TO = 4319,
};

// Blends placed from a group file: the sections (each a chain curve and an optional start vertex) and the
// transition (0 ruled, 1 smooth).
enum : int {
    PRO_E_BLEND_SECTIONS = 9701,
    PRO_E_BLEND_SECTION = 9702,
    PRO_E_BLEND_SEC_CHAIN = 9703,
    PRO_E_BLEND_SEC_START = 9704,
    PRO_E_BLEND_SMOOTH = 9705,
};

// Surface copies (PRO_FEAT_GEOM_COPY) and thickens (form PRO_THICKEN): the copy's options, its surface
// collection under [3413, 3412], and the thicken's own elements.
enum : int {
    PRO_E_GCOPY_KIND = 3489,
    PRO_E_GCOPY_OPT = 3418,
    PRO_E_GCOPY_LOCATION = 3405,
    PRO_E_GCOPY_LOCATION_OPT = 3389,
    PRO_E_GCOPY_REFS = 3413,
    PRO_E_GCOPY_SURFS = 3412,
    PRO_E_GCOPY_OPTIONS = 3414,
    PRO_E_GCOPY_OPTIONS_KEEP = 2214,
    PRO_E_GCOPY_DEPENDENCY = 3392,
    PRO_E_THICKEN_ATTR = 3217,
    PRO_E_THICKEN_TYPE = 3092,
    PRO_E_THICKEN_OPT = 836,
};

// Cosmetic threads (PRO_FEAT_COSMETIC): the threaded surface, the diameter, the start face and the depth
// compound (through or blind, direction, value or end edge).
enum : int {
    PRO_E_THRD_DIAMETER = 4900,
    PRO_E_THRD_START_REF = 4901,
    PRO_E_THRD_SURF = 4902,
    PRO_E_THRD_DEPTH = 4903,
    PRO_E_THRD_DEPTH_TYPE = 4904,
    PRO_E_THRD_DEPTH_DIR = 4905,
    PRO_E_THRD_DEPTH_VALUE = 4906,
    PRO_E_THRD_END_REF = 4907,
    PRO_E_THRD_OPT_A = 4974,
    PRO_E_THRD_OPT_B = 4975,
    PRO_E_THRD_OPT_C = 4976,
};

// Profile ribs (PRO_FEAT_RIB): the profile compound holding the section and the material side, the
// thickness and the side option.
enum : int {
    PRO_E_RIB_PROFILE = 3109,
    PRO_E_RIB_THICKNESS = 1965,
    PRO_E_RIB_SIDE_OPTS = 2196,
};

// Datum constraint types.
enum : int {
    PRO_DTMPLN_THRU = 0,
    PRO_DTMPLN_OFFS = 3,
};
enum : int { PRO_DTMAXIS_CONSTR_TYPE_THRU = 1 };

// Feature patterns: ProPatternCreate's class and the elements of its tree (root PRO_E_PATTERN_ROOT).
enum ProPatternClass : int { PRO_FEAT_PATTERN = 0, PRO_GROUP_PATTERN = 1 };
enum : int { PRO_PAT_DIRECTION = 5, PRO_PAT_AXIS = 6, PRO_PAT_CURVE = 40 };  // values of PRO_E_PAT_TYPE
enum : int {
    PRO_E_PAT_TYPE = 3124,
    PRO_E_PAT_DIRECTIONS = 3129,
    PRO_E_PAT_REGEN_METHOD = 3131,
    PRO_E_PAT_DIR1_COUNT = 3134,
    PRO_E_PAT_DIR2_COUNT = 3136,
    PRO_E_DIR_COMPOUND = 3252,  // a direction: its reference and its flip
    PRO_E_DIR_REFERENCE = 3253,
    PRO_E_DIR_FLIP = 3254,
    PRO_E_PAT_DIR1_SPACING = 3274,
    PRO_E_PAT_DIR2_SPACING = 3275,
    PRO_E_PAT_DIR1_REFS = 3291,
    PRO_E_PAT_DIR2_REFS = 3292,
    PRO_E_PAT_DIR1_FLIP = 3307,
    PRO_E_PAT_DIR2_FLIP = 3308,
    PRO_E_PAT_DIR1_OPT = 4026,
    PRO_E_PAT_DIR2_OPT = 4027,
};

// Host commands: the id the host gives a command, its action (answers 0) and its access callback (answers an
// access state; 3 is available).
typedef int ProCmdId;
enum : int { PRO_CMD_ACCESS_UNAVAILABLE = 0, PRO_CMD_ACCESS_AVAILABLE = 3 };
typedef int (*ProCmdActionFn)(ProCmdId command, void* value, void* data);
typedef int (*ProCmdAccessFn)(int accessMode);

// Hole features (PRO_FEAT_HOLE): the shape compound, then the placement compound.
enum : int {
    PRO_E_HOLE_DIAMETER = 82,
    PRO_E_HOLE_PLACEMENT_TYPE = 696,
    PRO_E_HOLE_PLACEMENT = 1340,
    PRO_E_HOLE_PLACEMENT_POINT = 1341,
    PRO_E_HOLE_DRILL_DIAMETER = 1347,
    PRO_E_HOLE_DRILL_ANGLE = 1348,
    PRO_E_HOLE_CBORE_DEPTH = 1349,
    PRO_E_HOLE_CBORE_DIAMETER = 1350,
    PRO_E_HOLE_CSINK_DIAMETER = 1351,
    PRO_E_HOLE_CSINK_ANGLE = 1352,
    PRO_E_HOLE_DRILL_DEPTH = 1354,
    PRO_E_HOLE_THREAD_KIND = 1356,
    PRO_E_HOLE_SIZE = 1358,
    PRO_E_HOLE_STANDARD = 1661,
    PRO_E_HOLE_DEPTH_TYPE = 1662,
    PRO_E_HOLE_DEPTH_VALUE = 1663,
    PRO_E_HOLE_SHAPE = 1671,
    PRO_E_HOLE_KIND = 1672,
    PRO_E_HOLE_PROFILE = 1673,
    PRO_E_HOLE_SCREW = 1674,
    PRO_E_HOLE_CBORE = 1675,
    PRO_E_HOLE_CSINK = 1676,
    PRO_E_HOLE_PLACEMENT_REF = 1677,
    PRO_E_HOLE_TIP_OPTION = 1689,
    PRO_E_HOLE_EXIT_CSINK = 3741,
    PRO_E_HOLE_SHOULDER = 3750,
    PRO_E_HOLE_TAPER = 3887,
    PRO_E_HOLE_RELIEF = 6053,
};
enum : int { PRO_HOLE_CBORE_ON = 27, PRO_HOLE_CSINK_ON = 28, PRO_HOLE_PLACE_ON_POINT = 4 };

// Draft features (PRO_FEAT_DRAFT).
enum : int {
    PRO_E_DRAFT_SPLIT = 2150,
    PRO_E_DRAFT_EXTEND = 2154,
    PRO_E_DRAFT_SIDES = 2164,
    PRO_E_DRAFT_SIDE_TYPE = 2167,
    PRO_E_DRAFT_ANGLE = 2168,
    PRO_E_DRAFT_NEUTRAL_REF = 2169,
    PRO_E_DRAFT_SIDE_FLIP = 2171,
    PRO_E_DRAFT_ATTACH = 3177,
    PRO_E_DRAFT_HINGES = 3305,
};

// Round and chamfer sets (under PRO_E_RNDCH_SET): the set's kind, its references, its shape and the legs (a
// round's radius is its first leg), and the feature's attachment and transitions at the root.
enum : int {
    PRO_E_RNDCH_LEG1 = 2106,
    PRO_E_RNDCH_LEG2 = 2107,
    PRO_E_RNDCH_LEG_TYPE = 2108,
    PRO_E_RNDCH_LEG_VALUE = 2109,
    PRO_E_RNDCH_TRANSITIONS = 2113,
    PRO_E_RNDCH_CONIC_TYPE = 2119,
    PRO_E_RNDCH_SECTION = 2122,
    PRO_E_RNDCH_SHAPE = 2123,
    PRO_E_RNDCH_CROSS_SECTION = 2177,
    PRO_E_RNDCH_SET_TYPE = 2178,
    PRO_E_RNDCH_REFERENCE_TYPE = 2179,
    PRO_E_RNDCH_SECOND_SURFACE = 2180,
    PRO_E_RNDCH_FIRST_SURFACE = 2193,
    PRO_E_RNDCH_ATTACH_TYPE = 3042,
    PRO_E_RNDCH_CHAMFER_OPT = 3184,
};

// Curve-collection instruction types.
enum : int { PRO_CURVCOLL_ADD_ONE_INSTR = 101, PRO_CURVCOLL_CHAIN_START_INSTR = 113, PRO_CURVCOLL_TAN_INSTR = 114 };

// Shell features: which side of the faces the wall goes.
enum : int { PRO_E_SHELL_DIRECTION = 2194 };

// General merge features (PRO_FEAT_GEN_MERGE); the source's kind and the option share their ids with the
// general-copy elements PRO_E_GCOPY_LOCATION_OPT and PRO_E_GCOPY_DEPENDENCY.
enum : int {
    PRO_E_GMRG_PLACEMENT_SET = 605,
    PRO_E_GMRG_PLACEMENT_ITEM = 606,
    PRO_E_GMRG_PLACEMENT_TYPE = 607,
    PRO_E_GMRG_SET_FLAG = 3386,
    PRO_E_GMRG_MATERIAL_MODE = 3387,
    PRO_E_GMRG_SOURCE = 3388,
    PRO_E_GMRG_SOURCE_REF = 3390,
    PRO_E_GMRG_SOURCE_PLACEMENT = 3391,
    PRO_E_GMRG_COPY_DATUMS = 3417,
};

// Mirror features made by a general merge of the whole part.
enum : int {
    PRO_E_MIRROR_ITEMS = 3161,
    PRO_E_MIRROR_PLANE = 3162,
    PRO_E_MIRROR_OPT = 3163,
    PRO_E_MIRROR_KIND = 3182,
};

// Move-face features (PRO_FEAT_MOVE_FACE): the faces, the transform and the option defaults.
enum : int {
    PRO_E_MOVE_FACE_MOVE = 4300,
    PRO_E_MOVE_FACE_MOVE_ITEM = 4301,
    PRO_E_MOVE_FACE_TRANSFORMS = 4306,
    PRO_E_MOVE_FACE_TRANSFORM = 4307,
    PRO_E_MOVE_FACE_TRANSFORM_TYPE = 4308,
    PRO_E_MOVE_FACE_MATRIX = 4309,
    PRO_E_MOVE_FACE_EXCLUDED = 4310,
    PRO_E_MOVE_FACE_ATTACH = 5400,
    PRO_E_MOVE_FACE_MOVE_KIND = 5419,
    PRO_E_MOVE_FACE_ATTACHMENT = 5450,
    PRO_E_MOVE_FACE_ATTACHMENT_ITEM = 5451,
    PRO_E_MOVE_FACE_SURFACES = 5471,
    PRO_E_MOVE_FACE_OPTIONS = 5478,
    PRO_E_MOVE_FACE_OPT_CURVE_PAIR = 5149,
    PRO_E_MOVE_FACE_OPT_CURVE_PAIR_A = 5150,
    PRO_E_MOVE_FACE_OPT_CURVE_PAIR_B = 5151,
    PRO_E_MOVE_FACE_OPT_A = 5473,
    PRO_E_MOVE_FACE_OPT_B = 5474,
    PRO_E_MOVE_FACE_OPT_C = 5475,
    PRO_E_MOVE_FACE_OPT_D = 5476,
    PRO_E_MOVE_FACE_OPT_SURFACES = 5486,
    PRO_E_MOVE_FACE_OPT_SURFACES_A = 5487,
    PRO_E_MOVE_FACE_OPT_SURFACES_B = 5488,
    PRO_E_MOVE_FACE_OPT_SURFACES_C = 5489,
    PRO_E_MOVE_FACE_OPT_CURVES = 5516,
    PRO_E_MOVE_FACE_OPT_H = 5536,
    PRO_E_MOVE_FACE_OPT_E = 5612,
    PRO_E_MOVE_FACE_OPT_G = 5613,
    PRO_E_MOVE_FACE_OPT_F = 5690,
    PRO_E_MOVE_FACE_OPT_I = 5743,
    PRO_E_MOVE_FACE_OPT_FIRST = 5793,
};
enum : int { PRO_MOVE_FACE_TRANSFORM_MATRIX = 10 };

// Axis and curve patterns (PRO_E_PAT_TYPE 6 and 40).
enum : int {
    PRO_E_PAT_AXIS = 3130,
    PRO_E_PAT_AXIS_REF = 3273,
    PRO_E_PAT_AXIS_INCREMENT = 3276,
    PRO_E_AXIS_PAT_DIR1_FLIP = 3309,
    PRO_E_PAT_CURVE = 3632,
    PRO_E_PAT_CURVE_COUNT = 3635,
    PRO_E_PAT_CURVE_SPACING_TYPE = 3638,
};

// A feature pattern, named by its leader.
typedef struct ProPatternRec {
    ProFeature leader;
    int pattern_class;
} ProPattern;

// Appearance of a surface side or of a whole model; colours 0..1.
typedef struct ProSurfaceAppearancePropsRec {
    double ambient;
    double diffuse;
    double highlite;
    double shininess;
    double transparency;
    ProVector color_rgb;
    ProVector highlight_color;
    double reflection;
    ProName name;
    ProLine label;
    ProComment description;
    ProComment keywords;
} ProSurfaceAppearanceProps;
