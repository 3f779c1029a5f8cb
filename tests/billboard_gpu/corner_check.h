// The vertex shader's corners against billboard_core's, for the GPU set's
// tests in a compatibility and in a core context: transform feedback
// captures the world-space corners of real draws of a real set, and each
// must be billboardCorners' corner for the same view, technique, options,
// position, size and rotation. Needs a current GL 3.3 context whose
// functions libepoxy resolves; reports through GoogleTest expectations.
#pragma once

#include "billboard_gpu.h"

#include <vector>

// ---- The check ---------------------------------------------------------------------

// Draws randomCases seeded random views, option sets and updates (the
// technique cycling through all seven, the set through the four kinds of
// kept sizes and rotations), then every degenerate view of billboard_core.h
// over the set that keeps both, each draw of 16 billboards, and checks
// every captured corner.
void checkCapturedCorners(int randomCases, unsigned seed);

// Draws the set once under the view, technique and options, in the order
// asked for, with feedback on (an identity projection) and returns the
// captured corners, 6 per billboard in the draw's order (corners 0 1 2,
// 2 3 0); none when the draw was refused or, without culling, GL captured
// another number than the live billboards'.
std::vector<Float3> captureCorners(BillboardGpuSet* set, const BillboardView& view,
                                   BillboardTechnique technique, const BillboardOptions& options,
                                   BillboardSortOrder sortOrder = BillboardUnsorted);
