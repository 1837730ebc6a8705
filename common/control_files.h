// Every control file the engines read in the deployment root. Each step names the file it tests from here, and
// the command-line runner switches only these on.
#pragma once

namespace controlfiles {

// Bare names without a folder: ControlFilePath puts the deployment root and a backslash in front.
// Being inline constexpr, each constant is one object shared by all sources that include the
// header, so the addresses kept in kAll are the same everywhere.
inline constexpr char kRevTreeSkip[] = "zelto_rev_tree_skip.txt";
inline constexpr char kNoOffplaneTilt[] = "zelto_no_offplane_tilt.txt";
inline constexpr char kNoSecmapOrtho[] = "zelto_no_secmap_ortho.txt";
inline constexpr char kDumpSecconstr[] = "zelto_dump_secconstr.txt";
inline constexpr char kNoSkconstr[] = "zelto_no_skconstr.txt";
inline constexpr char kNoSkconstrSecdim[] = "zelto_no_skconstr_secdim.txt";
inline constexpr char kNoSkconstrHvFrame[] = "zelto_no_skconstr_hv_frame.txt";
inline constexpr char kNoSkconstrConstruction[] = "zelto_no_skconstr_construction.txt";
inline constexpr char kProbeSecconstr[] = "zelto_probe_secconstr.txt";
inline constexpr char kDatumPointWithDims[] = "zelto_datum_point_with_dims.txt";
inline constexpr char kNoDanglingRetry[] = "zelto_no_dangling_retry.txt";
inline constexpr char kNoDepthtypeThroughall[] = "zelto_no_depthtype_throughall.txt";
inline constexpr char kNoOpenSectionFlip[] = "zelto_no_open_section_flip.txt";
inline constexpr char kMatrlside[] = "zelto_matrlside.txt";
inline constexpr char kNoSweepUsesketch[] = "zelto_no_sweep_usesketch.txt";
inline constexpr char kLoftDropBadSections[] = "zelto_loft_drop_bad_sections.txt";
inline constexpr char kKeepBoolTmp[] = "zelto_keep_bool_tmp.txt";
inline constexpr char kNoBoolCommon[] = "zelto_no_bool_common.txt";
inline constexpr char kNoBooleanFeat[] = "zelto_no_boolean_feat.txt";
inline constexpr char kNoMirrorApi[] = "zelto_no_mirror_api.txt";
inline constexpr char kNoPatternByFeatid[] = "zelto_no_pattern_by_featid.txt";
inline constexpr char kNoUdfSpinRetry[] = "zelto_no_udf_spin_retry.txt";
// The legacy engine's.
inline constexpr char kV1DumpStl[] = "v1_dump_stl.txt";
// The legacy names do not share one prefix, so a control file cannot be recognised by the pattern
// of its name; membership in kAll is what decides.
inline constexpr char kV1NoSecFrame[] = "nosecframe.txt";
inline constexpr char kV1OldRound[] = "oldround.txt";

// Nothing ties this list to the constants above. A constant added there but left out here still
// compiles and can still be tested by an engine, yet code that walks the list never sees it, so
// add both together. The size follows from the entries, and the pointers refer to static storage
// that nobody frees.
inline constexpr const char* kAll[] = {
    kRevTreeSkip,       kNoOffplaneTilt,     kNoSecmapOrtho,     kDumpSecconstr,
    kNoSkconstr,        kNoSkconstrSecdim,   kNoSkconstrHvFrame, kNoSkconstrConstruction,
    kProbeSecconstr,    kDatumPointWithDims, kNoDanglingRetry,   kNoDepthtypeThroughall,
    kNoOpenSectionFlip, kMatrlside,          kNoSweepUsesketch,  kLoftDropBadSections,
    kKeepBoolTmp,       kNoBoolCommon,       kNoBooleanFeat,     kNoMirrorApi,
    kNoPatternByFeatid, kNoUdfSpinRetry,     kV1DumpStl,         kV1NoSecFrame,
    kV1OldRound,
};

}  // namespace controlfiles
