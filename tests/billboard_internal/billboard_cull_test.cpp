// What both billboard sets cull by, with no GL: the planes of known view
// volumes worked out by hand, spheres and boxes just inside and just outside
// each plane, the cell grid's refresh after moves, and the bound on corners
// that stay finite, each against values derived here from the layouts.
#include "billboard_cull.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

// ---- Helpers ---------------------------------------------------------------

// The projection gluPerspective builds for a field of view of 90 degrees
// (cot 45 = 1), an aspect of 2 and planes at 1 and 3: every entry exact in
// float, column-major.
static const float projection[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, -1, 0, 0, -3, 0};

// A view from the core's look-at.
static BillboardView viewFrom(Float3 eye, Float3 centre) {
    BillboardView view;
    EXPECT_EQ(billboardLookAt(eye, centre, {0, 1, 0}, &view), BillboardOk);
    return view;
}

// A plane (a, b, c, d) scaled to a unit normal.
struct Plane {
    double a, b, c, d;
};

static Plane unit(double a, double b, double c, double d) {
    const double length = std::sqrt(a * a + b * b + c * c);
    return {a / length, b / length, c / length, d / length};
}

// ---- The view volume ----------------------------------------------------------

// Seen from the eye, in eye coordinates (x right, y up, looking along -z),
// the volume of the projection is x in [2z, -2z], y in [z, -z], z in
// [-3, -1]: left 0.5 x - z >= 0 (written x - 2z >= 0), right -x - 2z >= 0,
// bottom y - z >= 0, top -y - z >= 0, near -z - 1 >= 0, far z + 3 >= 0.
// For a view from eye e along -z these hold for p - e; for one from the
// origin along -x, eye x is -world z, eye y world y and eye z world x.
TEST(BillboardCull, ThePlanesAreTheFrustumsWorkedOutByHand) {
    struct Case {
        const char* name;
        BillboardView view;
        Plane expected[6];
    };
    const Case cases[] = {
        {"from (3, 2, 0) along -z",
         viewFrom({3, 2, 0}, {3, 2, -1}),
         {unit(1, 0, -2, -3), unit(-1, 0, -2, 3), unit(0, 1, -1, -2), unit(0, -1, -1, 2),
          unit(0, 0, -1, -1), unit(0, 0, 1, 3)}},
        {"from the origin along -x",
         viewFrom({0, 0, 0}, {-1, 0, 0}),
         {unit(-2, 0, -1, 0), unit(-2, 0, 1, 0), unit(-1, 1, 0, 0), unit(-1, -1, 0, 0),
          unit(-1, 0, 0, -1), unit(1, 0, 0, 3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BillboardViewPlanes planes = billboardViewPlanesOf(projection, c.view.matrix);
        for (int p = 0; p < 6; ++p) {
            SCOPED_TRACE(p);
            const double* got = planes.planes[p];
            const Plane& e = c.expected[p];
            EXPECT_NEAR(got[0], e.a, 1e-7);
            EXPECT_NEAR(got[1], e.b, 1e-7);
            EXPECT_NEAR(got[2], e.c, 1e-7);
            EXPECT_NEAR(got[3], e.d, 1e-7);
        }
    }
}

// For each plane of the first view, a point on its face (the middle of that
// face of the frustum): a sphere about it moved outwards along the plane's
// normal by its radius plus a little is outside, by its radius less a
// little is not; a box of that half extent, widened by nothing, is
// outside, straddling or inside as its distance says.
TEST(BillboardCull, SpheresAndBoxesJustInsideAndJustOutsideEachPlane) {
    const BillboardView view = viewFrom({3, 2, 0}, {3, 2, -1});
    const BillboardFloatPlanes volume =
        billboardFloatPlanesOf(billboardViewPlanesOf(projection, view.matrix), 10);
    // The middle of each face, eye coordinates, and the middle of the volume.
    const Float3 faces[6] = {{-4, 0, -2}, {4, 0, -2}, {0, -2, -2},
                             {0, 2, -2},  {0, 0, -1}, {0, 0, -3}};
    const Float3 eye = {3, 2, 0};
    const float radius = 0.25f;
    for (int p = 0; p < 6; ++p) {
        SCOPED_TRACE(p);
        const float* n = volume.planes[p];
        const Float3 face = {faces[p].x + eye.x, faces[p].y + eye.y, faces[p].z + eye.z};
        auto along = [&](float distance) {
            return Float3{face.x + n[0] * distance, face.y + n[1] * distance,
                          face.z + n[2] * distance};
        };
        // On the face, the plane's distance is 0.
        EXPECT_NEAR(n[0] * face.x + n[1] * face.y + n[2] * face.z + n[3], 0, 1e-5);
        EXPECT_TRUE(billboardSphereOutside(volume, along(-radius - 0.01f), radius * radius));
        EXPECT_FALSE(billboardSphereOutside(volume, along(-radius + 0.01f), radius * radius));
        EXPECT_FALSE(billboardSphereOutside(volume, along(0.2f), radius * radius));
        // A point just inside the face is outside no plane at all.
        EXPECT_FALSE(billboardSphereOutside(volume, along(0.01f), 0));
        EXPECT_TRUE(billboardSphereOutside(volume, along(-0.01f), 0));
        // Boxes of half extent 0.1 with a reach of 0.05 about points on the
        // normal; the slack here is below 2e-4 + 1e-5 |d|.
        const Float3 half = {0.1f, 0.1f, 0.1f};
        const float spread =
            std::fabs(n[0]) * 0.1f + std::fabs(n[1]) * 0.1f + std::fabs(n[2]) * 0.1f + 0.05f;
        EXPECT_EQ(billboardBoxPlace(volume, along(-spread - 0.01f), half, 0.05f),
                  BillboardBoxOutside);
        EXPECT_EQ(billboardBoxPlace(volume, along(-spread + 0.01f), half, 0.05f),
                  BillboardBoxStraddles);
        EXPECT_EQ(billboardBoxPlace(volume, along(spread - 0.01f), half, 0.05f),
                  BillboardBoxStraddles);
        EXPECT_EQ(billboardBoxPlace(volume, along(spread + 0.01f), half, 0.05f),
                  BillboardBoxInside);
    }
    // The middle of the volume, eye coordinates (0, 0, -2): inside all six.
    EXPECT_EQ(billboardBoxPlace(volume, {3, 2, -2}, {0.1f, 0.1f, 0.1f}, 0.05f), BillboardBoxInside);
    // The slack grows with the largest coordinate: a box 0.01 beyond the
    // far plane is kept untested with coordinates up to 1e4.
    const BillboardFloatPlanes wide =
        billboardFloatPlanesOf(billboardViewPlanesOf(projection, view.matrix), 1e4f);
    EXPECT_EQ(billboardBoxPlace(wide, {3, 2, -3.11f}, {0.1f, 0.1f, 0.1f}, 0),
              BillboardBoxStraddles);
    EXPECT_EQ(billboardBoxPlace(volume, {3, 2, -3.11f}, {0.1f, 0.1f, 0.1f}, 0),
              BillboardBoxOutside);
    // And with the plane's offset: seen from z = 1e4, the far plane's is
    // about 1e4, a slack of 0.1, and a box 0.05 beyond the plane is kept.
    const BillboardView distant = viewFrom({0, 0, 1e4f}, {0, 0, 0});
    const BillboardFloatPlanes far =
        billboardFloatPlanesOf(billboardViewPlanesOf(projection, distant.matrix), 0);
    EXPECT_EQ(billboardBoxPlace(far, {0, 0, 1e4f - 3.15f}, {0.1f, 0.1f, 0.1f}, 0),
              BillboardBoxStraddles);
    EXPECT_EQ(billboardBoxPlace(far, {0, 0, 1e4f - 3.3f}, {0.1f, 0.1f, 0.1f}, 0),
              BillboardBoxOutside);
}

// The reach is the distance from the pivot to the farthest corner.
TEST(BillboardCull, TheReachIsThePivotsDistanceToTheFarthestCorner) {
    BillboardFrame frame = {};
    const struct {
        float pivotU, pivotV, width, height, squared;
    } cases[] = {
        {0.5f, 0, 6, 4, 3 * 3 + 4 * 4},
        {0.5f, 0.5f, 2, 2, 1 + 1},
        {0, 1, 3, 4, 3 * 3 + 4 * 4},
        {-1, 2, 1, 1, 2 * 2 + 2 * 2},
    };
    for (const auto& c : cases) {
        frame.pivotU = c.pivotU;
        frame.pivotV = c.pivotV;
        EXPECT_EQ(billboardSquaredReach(frame, c.width, c.height), c.squared);
    }
}

// ---- The cell grid ---------------------------------------------------------------

// 200 billboards on a line along x from 0 to 199: about three cells of 64.
// A billboard moved within its cell widens its box and keeps the grouping;
// one moved across to another cell, or a new live count, asks for a new one.
TEST(BillboardCull, MovesWidenTheirCellOrAskForANewGrouping) {
    std::vector<Float3> positions(200);
    for (int i = 0; i < 200; ++i) {
        positions[i] = {static_cast<float>(i), 0, 0};
    }
    BillboardCellGrid grid;
    ASSERT_TRUE(billboardAllocateCellGrid(&grid, 200));
    billboardGroupCellGrid(&grid, positions.data(), nullptr, 200);
    ASSERT_GE(grid.cellCount, 2);
    ASSERT_EQ(grid.grouped, 200);
    // Cell 0 holds billboards 0 .. k at x = 0 .. k, its box x from 0 to k,
    // and reaches up to its face at low + 1 / perUnit, short of x = k + 1.
    ASSERT_EQ(grid.cellOf[10], 0);
    const float* box = grid.bounds;
    const float face = grid.low[0] + 1.0f / grid.perUnit[0];
    ASSERT_EQ(box[0], 0);
    ASSERT_LT(box[3], face);
    ASSERT_GT(box[3] + 1, face);

    // Billboard 10 moved to halfway between the box and the face: still in
    // its cell, whose box now reaches it.
    struct Widened {
        int calls, cell, billboard;
    } seen = {0, -1, -1};
    auto note = [](void* owner, int c, int i) {
        Widened* w = static_cast<Widened*>(owner);
        ++w->calls;
        w->cell = c;
        w->billboard = i;
    };
    const float between = (box[3] + face) / 2;
    positions[10].x = between;
    billboardNoteCellGridMoves(&grid, 10, 1);
    EXPECT_FALSE(billboardRefreshCellGrid(&grid, positions.data(), 200, note, &seen));
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.cell, 0);
    EXPECT_EQ(seen.billboard, 10);
    EXPECT_EQ(box[3], between);
    EXPECT_EQ(box[0], 0);
    // The moves are forgotten: a second refresh calls nothing.
    EXPECT_FALSE(billboardRefreshCellGrid(&grid, positions.data(), 200, note, &seen));
    EXPECT_EQ(seen.calls, 1);

    // Noted moves merge into one range: 20 and 30 both checked.
    billboardNoteCellGridMoves(&grid, 30, 1);
    billboardNoteCellGridMoves(&grid, 20, 1);
    EXPECT_EQ(grid.movedFirst, 20);
    EXPECT_EQ(grid.movedEnd, 31);
    EXPECT_FALSE(billboardRefreshCellGrid(&grid, positions.data(), 200, note, &seen));
    EXPECT_EQ(seen.calls, 12); // 20 .. 30, every one still where it was

    // Billboard 10 moved to the far end: another cell.
    positions[10].x = 190;
    billboardNoteCellGridMoves(&grid, 10, 1);
    EXPECT_TRUE(billboardRefreshCellGrid(&grid, positions.data(), 200, nullptr, nullptr));
    billboardGroupCellGrid(&grid, positions.data(), nullptr, 200);
    EXPECT_EQ(grid.cellOf[10], grid.cellOf[190]);
    EXPECT_FALSE(grid.stale);

    // Outside the grid's box (beyond x = 199): no cell at all.
    positions[5].x = 300;
    billboardNoteCellGridMoves(&grid, 5, 1);
    EXPECT_TRUE(billboardRefreshCellGrid(&grid, positions.data(), 200, nullptr, nullptr));
    billboardGroupCellGrid(&grid, positions.data(), nullptr, 200);

    // A new live count, with no move, and a move beyond the grouped
    // billboards, which have no cell to check.
    EXPECT_TRUE(billboardRefreshCellGrid(&grid, positions.data(), 150, nullptr, nullptr));
    billboardGroupCellGrid(&grid, positions.data(), nullptr, 150);
    billboardNoteCellGridMoves(&grid, 160, 10);
    EXPECT_FALSE(billboardRefreshCellGrid(&grid, positions.data(), 150, note, &seen));
    EXPECT_EQ(seen.calls, 12);
    billboardReleaseCellGrid(&grid);
    billboardReleaseCellGrid(&grid); // twice is fine: the blocks are gone
}

// ---- The float range ------------------------------------------------------------

// The bound says finite only where the corners surely are: the reach is at
// most 2 x axis x (|pivotU| + 1 + |pivotV| + 1) x side, times the pixel
// scale at the farthest depth, the eye counts for the true techniques, and
// the sum with the largest coordinate stays below 1e38.
TEST(BillboardCull, CornersAreSurelyFiniteOnlyFarBelowTheFloatRange) {
    BillboardView view = viewFrom({0, 0, 0}, {0, 0, -1});
    BillboardFrame fixed, trueCylindrical, pixels;
    BillboardOptions options = billboardDefaultOptions();
    ASSERT_EQ(billboardPrepareFrame(view, BillboardFixed, options, &fixed), BillboardOk);
    ASSERT_EQ(billboardPrepareFrame(view, BillboardTrueCylindrical, options, &trueCylindrical),
              BillboardOk);
    options.sizeInPixels = 1;
    ASSERT_EQ(billboardPrepareFrame(view, BillboardFixed, options, &pixels), BillboardOk);
    // Pivot (0.5, 0), axes of length 1: the reach is 2 x 2.5 x side = 5 side.
    EXPECT_TRUE(billboardCornersSurelyFinite(fixed, 1e3f, 6));
    EXPECT_TRUE(billboardCornersSurelyFinite(fixed, 0.9e38f, 1.9e36f));
    EXPECT_FALSE(billboardCornersSurelyFinite(fixed, 0.9e38f, 2.1e36f));
    EXPECT_FALSE(billboardCornersSurelyFinite(fixed, 1.01e38f, 0));
    EXPECT_TRUE(billboardCornersSurelyFinite(fixed, 0, 1.9e37f));
    EXPECT_FALSE(billboardCornersSurelyFinite(fixed, 0, 2.1e37f));
    // A pivot beyond the quad lengthens the reach: (|-3| + 1 + 0 + 1) x 2 = 10.
    BillboardFrame far = fixed;
    far.pivotU = -3;
    EXPECT_TRUE(billboardCornersSurelyFinite(far, 0, 0.9e37f));
    EXPECT_FALSE(billboardCornersSurelyFinite(far, 0, 1.1e37f));
    // Longer axes, as a view of rows not of unit length gives: 4 x the reach.
    BillboardFrame longAxes = fixed;
    longAxes.up = {0, 4, 0};
    EXPECT_FALSE(billboardCornersSurelyFinite(longAxes, 0, 0.6e37f));
    EXPECT_TRUE(billboardCornersSurelyFinite(longAxes, 0, 0.4e37f));
    // An eye far from the origin counts only for the true techniques.
    fixed.eye = trueCylindrical.eye = {-2e38f, 0, 0};
    EXPECT_TRUE(billboardCornersSurelyFinite(fixed, 1, 1));
    EXPECT_FALSE(billboardCornersSurelyFinite(trueCylindrical, 1, 1));
    trueCylindrical.eye = {0, 0, -0.9e38f};
    EXPECT_TRUE(billboardCornersSurelyFinite(trueCylindrical, 1, 1));
    // In pixels the reach scales with the farthest depth, |depth row| x the
    // largest coordinate + |its offset|, and the world size of a pixel.
    // Looking along -z from the origin, the farthest depth is the largest
    // coordinate itself.
    const double limit = 1e38 / (5 * 1e3 * static_cast<double>(pixels.pixelScale));
    EXPECT_TRUE(billboardCornersSurelyFinite(pixels, 1e3f, static_cast<float>(0.99 * limit)));
    EXPECT_FALSE(billboardCornersSurelyFinite(pixels, 1e3f, static_cast<float>(1.01 * limit)));
    // Seen from z = 1e3, the depth's offset adds 1e3 to the farthest depth.
    BillboardFrame back;
    ASSERT_EQ(
        billboardPrepareFrame(viewFrom({0, 0, 1e3f}, {0, 0, 0}), BillboardFixed, options, &back),
        BillboardOk);
    EXPECT_TRUE(billboardCornersSurelyFinite(back, 1e3f, static_cast<float>(0.49 * limit)));
    EXPECT_FALSE(billboardCornersSurelyFinite(back, 1e3f, static_cast<float>(0.51 * limit)));
}
