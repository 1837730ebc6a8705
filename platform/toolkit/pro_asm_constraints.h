// The component constraint types of the host toolkit, shared by the engine that sets them and the simulated
// host that solves them.
#pragma once

// Component constraint types (ProAsmcompconstraintTypeSet).
enum : int {
    PRO_ASM_MATE = 0,
    PRO_ASM_MATE_OFF = 1,
    PRO_ASM_ALIGN = 2,
    PRO_ASM_ALIGN_OFF = 3,
    PRO_ASM_INSERT = 4,
    PRO_ASM_ORIENT = 5,
    PRO_ASM_TANGENT = 7,
    PRO_ASM_FIX = 13,
    PRO_ASM_ALIGN_ANG_OFF = 15,
    PRO_ASM_MATE_ANG_OFF = 16,
};
