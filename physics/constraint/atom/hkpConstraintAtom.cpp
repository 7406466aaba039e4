#include "physics/constraint/atom/hkpConstraintAtom.h"

const hkpConstraintAtomCost hkpConstraintAtomTables::s_costs[TYPE_NUM_TYPES] = {
    {0, 0, 0, 0},    // 0 alignment
    {0, 0, 0, 0},    // 1 bridge: ends the walk
    {144, 0, 0, 0},  // 2 local transforms
    {48, 0, 0, 0},   // 3 local translations
    {112, 0, 0, 0},  // 4 local rotations
    {2, 144, 3, 3},  // 5 ball socket
    {8, 48, 1, 1},   // 6 stiff spring
    {4, 48, 1, 1},   // 7 linear row
    {12, 64, 1, 1},  // 8 soft linear row
    {12, 64, 1, 1},  // 9 linear limit
    {8, 64, 1, 2},   // 10 linear friction
    {24, 80, 1, 3},  // 11 linear motor
    {4, 96, 2, 2},   // 12 two angular rows
    {4, 48, 1, 1},   // 13 angular rows: per axis
    {16, 48, 1, 1},  // 14 angular limit
    {20, 48, 1, 1},  // 15 twist limit
    {20, 48, 1, 1},  // 16 cone limit
    {12, 48, 1, 2},  // 17 angular friction: per axis
    {24, 64, 1, 3},  // 18 angular motor
    {96, 192, 3, 9}, // 19 three-axis motor
    {64, 64, 1, 1},  // 20 pulley
    {0, 0, 0, 0},    // 21 unassigned
    {0, 0, 0, 0},    // 22 contact: its own rule
    {0, 0, 0, 0},    // 23 to 27: modifiers end the walk
    {0, 0, 0, 0},    {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
