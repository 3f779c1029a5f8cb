// The painter's order that billboard_set fills and billboard_gpu draws,
// against rays cast in double: for seeded layouts of quads in every
// technique, every pair that overlaps on the screen without crossing must be
// drawn nearer last, but for the one exception BillboardSortOrder states for
// the true techniques. Beside it, the order against the header's distances
// far from the origin and from the eye, and beside the pivots; and the
// stated example in pictures, each set's sorted draw against its
// depth-tested one. Quads come from the core's conventions,
// worked out here in double; what the sets sorted is read from the CPU set's
// quad sources and from the GPU set's sorted index buffer.
#include <epoxy/gl.h>

#include "billboard_gpu.h"
#include "billboard_gpu_record.h"
#include "billboard_set.h"
#include "gl_test.h"
#include "vec3d.h"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

// ---- Constants ----------------------------------------------------------------

static const double pi = 3.14159265358979323846;

// ---- Layouts and their quads ------------------------------------------------------

// A few billboards under one view, technique and options, as both sets take them.
struct Layout {
    BillboardView view;
    BillboardTechnique technique;
    BillboardOptions options;
    std::vector<Float3> positions;
    std::vector<float> sizes; // width, height
    std::vector<float> rotations;
};

static const int quadsPerLayout = 6;

// A quad: its pivot, unit right and up axes, size in world units and pivot fractions.
struct Quad {
    Vec3d pivot, right, up;
    double width, height, u, v;
};

static Vec3d quadPoint(const Quad& q, double cu, double cv) {
    return add(q.pivot,
               add(scale(q.right, (cu - q.u) * q.width), scale(q.up, (cv - q.v) * q.height)));
}

// The dead bands of the true techniques: a cosine this close to 1 in size
// makes no turn (billboardCorners).
static const double band = 0.9999;

// Billboard i of the layout as billboardCorners places it, from the
// header's description: the technique's axes (the true ones turned to the
// eye, with their dead bands), the rotation of the spherical ones, sizes in
// pixels scaled by the view depth. Cylindrical axes off the z axis, which
// the layouts keep to.
static Quad quadOf(const Layout& layout, int i) {
    const float* m = layout.view.matrix;
    const Vec3d cameraRight = {m[0], m[4], m[8]};
    const Vec3d cameraUp = {m[1], m[5], m[9]};
    const Vec3d back = {m[2], m[6], m[10]};
    const Vec3d eye = toVec(layout.view.eye);
    const Vec3d p = toVec(layout.positions[i]);
    const BillboardOptions& o = layout.options;
    const Vec3d axis = unit(toVec(o.axis));
    Quad q = {p,        {1, 0, 0}, {0, 1, 0}, layout.sizes[2 * i], layout.sizes[2 * i + 1],
              o.pivotU, o.pivotV};
    if (o.sizeInPixels) {
        const double depth = -dot(back, sub(p, eye));
        const double perPixel = depth * 2 * std::tan(o.fieldOfViewY * pi / 360) / o.viewportHeight;
        q.width *= perPixel;
        q.height *= perPixel;
    }
    const Vec3d towardsEye = sub(eye, p);
    switch (layout.technique) {
    case BillboardScreenSpherical:
    case BillboardAxesSpherical:
        q.right = cameraRight;
        q.up = cameraUp;
        break;
    case BillboardScreenCylindrical:
    case BillboardAxesCylindrical:
        q.up = axis;
        q.right = unit(cross(axis, back));
        break;
    case BillboardTrueSpherical: {
        // Turned about y towards the eye, then tipped about the turned x
        // axis so that the front points at it.
        const Vec3d level = unit({towardsEye.x, 0, towardsEye.z});
        Vec3d front = {0, 0, 1};
        if (std::fabs(level.z) < band) {
            front = level;
            q.right = {level.z, 0, -level.x};
        } else if (level.z < 0) {
            front = {0, 0, -1};
            q.right = {-1, 0, 0};
        }
        const Vec3d direction = unit(towardsEye);
        const double c = dot(level, direction);
        if (c < band) {
            const double s = std::sqrt(1 - c * c) * (direction.y < 0 ? 1 : -1);
            q.up = add(scale(Vec3d{0, 1, 0}, c), scale(front, s));
        }
        break;
    }
    case BillboardTrueCylindrical: {
        const Vec3d unturnedFront = unit(across({0, 0, 1}, axis));
        const Vec3d front = unit(across(towardsEye, axis));
        const double c = dot(unturnedFront, front);
        q.up = axis;
        q.right = cross(axis, std::fabs(c) < band ? front : scale(unturnedFront, c > 0 ? 1 : -1));
        break;
    }
    default:
        break;
    }
    const BillboardTechnique t = layout.technique;
    if (t == BillboardScreenSpherical || t == BillboardAxesSpherical ||
        t == BillboardTrueSpherical) {
        const double angle = static_cast<double>(o.rotation) + layout.rotations[i];
        const Vec3d right = add(scale(q.right, std::cos(angle)), scale(q.up, std::sin(angle)));
        q.up = sub(scale(q.up, std::cos(angle)), scale(q.right, std::sin(angle)));
        q.right = right;
    }
    return q;
}

// The t at which the ray eye + t * direction meets the quad inside its
// edges, or -1.
static double rayHit(const Quad& q, const Vec3d& eye, const Vec3d& direction) {
    const Vec3d normal = cross(q.right, q.up);
    const double facing = dot(normal, direction);
    if (std::fabs(facing) < 1e-12) {
        return -1;
    }
    const double t = dot(normal, sub(q.pivot, eye)) / facing;
    const Vec3d local = sub(add(eye, scale(direction, t)), q.pivot);
    const double cu = dot(local, q.right) / q.width + q.u;
    const double cv = dot(local, q.up) / q.height + q.v;
    const double edge = 1e-9;
    const bool inside = cu > edge && cu < 1 - edge && cv > edge && cv < 1 - edge;
    return t > 0 && inside ? t : -1;
}

enum Overlap { Apart, FirstInFront, SecondInFront, Crossing };

// How quads a and b overlap as seen from the eye, in front of its plane:
// rays through a grid of points on each, each ray meeting both quads
// telling which is nearer there; both answers on different rays is a crossing.
static Overlap overlapOf(const Quad& a, const Quad& b, const Vec3d& eye, const Vec3d& forward) {
    static const int grid = 16;
    bool aInFront = false, bInFront = false;
    for (int pass = 0; pass < 2; ++pass) {
        const Quad& on = pass == 0 ? a : b;
        const Quad& other = pass == 0 ? b : a;
        for (int i = 0; i < grid; ++i) {
            for (int j = 0; j < grid; ++j) {
                const Vec3d direction = sub(quadPoint(on, (i + 0.5) / grid, (j + 0.5) / grid), eye);
                const double t = rayHit(other, eye, direction);
                if (dot(direction, forward) <= 0 || t < 0 || std::fabs(t - 1) < 1e-9) {
                    continue;
                }
                // The ray meets `on` at t = 1.
                const bool onInFront = t > 1;
                (onInFront == (pass == 0) ? aInFront : bInFront) = true;
            }
        }
    }
    if (aInFront && bInFront) {
        return Crossing;
    }
    return aInFront ? FirstInFront : bInFront ? SecondInFront : Apart;
}

// A quad's distance from the eye, in double: along the shared normal, or
// for the true techniques from its pivot (across the axis for 5) and then
// besideU and besideV world units further along the quad's plane, at right
// angles to the eye's line.
static double distanceBeside(const Layout& layout, const Quad& q, double besideU, double besideV) {
    const Vec3d d = sub(q.pivot, toVec(layout.view.eye));
    const double beside = besideU * besideU + besideV * besideV;
    if (layout.technique == BillboardTrueSpherical) {
        return std::sqrt(dot(d, d) + beside);
    }
    if (layout.technique == BillboardTrueCylindrical) {
        const Vec3d level = across(d, unit(toVec(layout.options.axis)));
        return std::sqrt(dot(level, level) + beside);
    }
    return std::fabs(dot(d, cross(q.right, q.up)));
}

// How far a quad's nearest point lies from its pivot along its right and up
// axes, world units: the pivot fractions' parts outside 0..1.
static double besideRight(const Quad& q) {
    return std::max({0.0, -q.u, q.u - 1}) * q.width;
}
static double besideUp(const Quad& q) {
    return std::max({0.0, -q.v, q.v - 1}) * q.height;
}

// The header's distance of a quad from the eye: along the shared normal, or
// for the true techniques to the quad's nearest point, taking the quad to
// face the eye from its pivot (across the axis for 5, where the height does
// not count).
static double paintersDistance(const Layout& layout, const Quad& q) {
    const bool heightCounts = layout.technique == BillboardTrueSpherical;
    return distanceBeside(layout, q, besideRight(q), heightCounts ? besideUp(q) : 0);
}

// The unit normal of a quad on the eye's side, and the eye's distance from its plane.
static Vec3d normalTowards(const Quad& q, const Vec3d& eye, double* planeDistance) {
    Vec3d normal = unit(cross(q.right, q.up));
    *planeDistance = dot(normal, sub(eye, q.pivot));
    if (*planeDistance < 0) {
        *planeDistance = -*planeDistance;
        normal = scale(normal, -1);
    }
    return normal;
}

// The stated exception of the true techniques for quad `behind` (A) and
// quad `front` (B): every point of A's plane within A's distance of the eye
// lies nearer the eye along B's normal than B's distance. Those points are
// a disc about the foot of the eye on A's plane (a strip across the axis for
// 5), whose farthest reach along B's normal is B's normal's part in A's
// plane times its radius. With room for float rounding.
static bool statedException(const Layout& layout, const Quad& behind, const Quad& front) {
    const Vec3d eye = toVec(layout.view.eye);
    double planeA, planeB;
    const Vec3d normalA = normalTowards(behind, eye, &planeA);
    const Vec3d normalB = normalTowards(front, eye, &planeB);
    const Vec3d foot = sub(eye, scale(normalA, planeA));
    const double distanceA = paintersDistance(layout, behind);
    const double radius = std::sqrt(std::max(0.0, distanceA * distanceA - planeA * planeA));
    const double reach = length(sub(normalB, scale(normalA, dot(normalA, normalB))));
    const double nearest = dot(normalB, sub(eye, foot)) + radius * reach;
    return nearest < paintersDistance(layout, front) * (1 + 1e-5);
}

static double uniform(std::mt19937& rng, double low, double high) {
    return low + (high - low) * (rng() / 4294967296.0);
}

// A seeded layout: a view turned and tilted up to 34 degrees, six quads of
// 0.2 to 15 units a side (or as many pixels as that is at depth 10)
// clustered somewhere in front of it; pivots at the bottom centre, the
// centre or anywhere from -0.3 to 1.3; tilted axes, rotations.
static Layout randomLayout(std::mt19937& rng, BillboardTechnique technique) {
    Layout layout;
    layout.technique = technique;
    for (;;) {
        const Float3 eye = {static_cast<float>(uniform(rng, -10, 10)),
                            static_cast<float>(uniform(rng, -3, 8)),
                            static_cast<float>(uniform(rng, -10, 10))};
        const double yaw = uniform(rng, -pi, pi), pitch = uniform(rng, -0.6, 0.6);
        const Float3 centre = {eye.x + static_cast<float>(std::sin(yaw) * std::cos(pitch)),
                               eye.y + static_cast<float>(std::sin(pitch)),
                               eye.z - static_cast<float>(std::cos(yaw) * std::cos(pitch))};
        EXPECT_EQ(billboardLookAt(eye, centre, {0, 1, 0}, &layout.view), BillboardOk);
        BillboardOptions& o = layout.options;
        o = billboardDefaultOptions();
        const double pivotKind = uniform(rng, 0, 1);
        if (pivotKind < 0.2) {
            o.pivotV = 0.5f;
        } else if (pivotKind < 0.5) {
            o.pivotU = static_cast<float>(uniform(rng, -0.3, 1.3));
            o.pivotV = static_cast<float>(uniform(rng, -0.3, 1.3));
        }
        if (uniform(rng, 0, 1) < 0.4) {
            o.axis = {static_cast<float>(uniform(rng, -1, 1)),
                      static_cast<float>(uniform(rng, 0.3, 1)),
                      static_cast<float>(uniform(rng, -1, 1))};
        }
        if (uniform(rng, 0, 1) < 0.5) {
            o.rotation = static_cast<float>(uniform(rng, -3, 3));
        }
        o.sizeInPixels = uniform(rng, 0, 1) < 0.2;
        const float* m = layout.view.matrix;
        const Vec3d right = {m[0], m[4], m[8]}, up = {m[1], m[5], m[9]};
        const Vec3d back = {m[2], m[6], m[10]};
        const double ahead = uniform(rng, 4, 20);
        const Vec3d cluster = add(add(toVec(eye), scale(back, -ahead)),
                                  add(scale(right, uniform(rng, -0.5, 0.5) * ahead),
                                      scale(up, uniform(rng, -0.3, 0.3) * ahead)));
        const double spread = uniform(rng, 0.1, 0.6) * ahead;
        const bool ownRotations = uniform(rng, 0, 1) < 0.5;
        layout.positions.clear();
        layout.sizes.clear();
        layout.rotations.clear();
        bool sound = length(cross(unit(toVec(o.axis)), back)) > 0.05;
        for (int i = 0; i < quadsPerLayout; ++i) {
            const Vec3d p =
                add(cluster, {uniform(rng, -spread, spread), uniform(rng, -spread, spread) / 2,
                              uniform(rng, -spread, spread)});
            layout.positions.push_back(
                {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
            const double pixelsPerUnit = o.sizeInPixels ? 360 / (2 * 10 * std::tan(pi / 8)) : 1;
            for (int side = 0; side < 2; ++side) {
                layout.sizes.push_back(static_cast<float>(
                    std::exp(uniform(rng, std::log(0.2), std::log(15))) * pixelsPerUnit));
            }
            layout.rotations.push_back(ownRotations ? static_cast<float>(uniform(rng, -3, 3)) : 0);
            // In front of the eye, and off every true billboard's axis.
            const Vec3d d = sub(p, toVec(eye));
            sound = sound && -dot(d, back) > 0.5 && length(across(d, unit(toVec(o.axis)))) > 0.1 &&
                    std::hypot(d.x, d.z) > 0.1;
        }
        if (sound) {
            return layout;
        }
    }
}

// ---- The sets' orders ----------------------------------------------------------------

// gluPerspective(45, 16 / 9, 1, 100), column-major, as the GL tests' projection.
static void perspective(float projection[16]) {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    gluPerspective(45, 16.0 / 9.0, 1, 100);
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

// A CPU set and a GPU set of the same billboards, each keeping sizes,
// rotations and colours; released together.
struct Sets {
    BillboardSet* cpu = nullptr;
    BillboardGpuSet* gpu = nullptr;
    float projection[16]; // the GPU set's draws'
    ~Sets() {
        billboardSetRelease(cpu);
        billboardGpuSetRelease(gpu);
    }
};

// Makes both sets of count billboards (sizes and rotations to be loaded).
static void makeSets(Sets* sets, int count) {
    const std::vector<Float3> positions(count, Float3{0, 0, -5});
    const std::vector<float> sizes(2 * count, 1.0f);
    BillboardSetDescription c = {};
    c.count = count;
    c.positions = positions.data();
    c.sizes = sizes.data();
    c.keep = BillboardKeepRotations | BillboardKeepColours;
    EXPECT_EQ(billboardSetCreateFrom(c, &sets->cpu), BillboardOk);
    BillboardGpuSetDescription g = {};
    g.billboards.count = count;
    g.billboards.positions = positions.data();
    g.billboards.sizes = sizes.data();
    g.billboards.keep = BillboardKeepRotations | BillboardKeepColours;
    EXPECT_EQ(billboardGpuSetCreateFrom(g, &sets->gpu), BillboardOk);
    perspective(sets->projection);
}

// Loads a layout's billboards into both sets, with colours when given (4 bytes each).
static void loadLayout(const Sets& sets, const Layout& layout,
                       const unsigned char* colours = nullptr) {
    const int n = static_cast<int>(layout.positions.size());
    EXPECT_EQ(billboardSetUpdatePositions(sets.cpu, 0, n, layout.positions.data()), BillboardOk);
    EXPECT_EQ(billboardSetUpdateSizes(sets.cpu, 0, n, layout.sizes.data()), BillboardOk);
    EXPECT_EQ(billboardSetUpdateRotations(sets.cpu, 0, n, layout.rotations.data()), BillboardOk);
    EXPECT_EQ(billboardGpuSetUpdatePositions(sets.gpu, 0, n, layout.positions.data()), BillboardOk);
    EXPECT_EQ(billboardGpuSetUpdateSizes(sets.gpu, 0, n, layout.sizes.data()), BillboardOk);
    EXPECT_EQ(billboardGpuSetUpdateRotations(sets.gpu, 0, n, layout.rotations.data()), BillboardOk);
    if (colours != nullptr) {
        EXPECT_EQ(billboardSetUpdateColours(sets.cpu, 0, n, colours), BillboardOk);
        EXPECT_EQ(billboardGpuSetUpdateColours(sets.gpu, 0, n, colours), BillboardOk);
    }
}

static BillboardGpuLook flatLook() {
    BillboardGpuLook look = billboardGpuDefaultLook();
    look.textured = 0;
    look.alphaCutoff = 0;
    return look;
}

// The billboards in the order the CPU set's sorted fill lays their quads.
static std::vector<int> cpuOrder(BillboardSet* set, const Layout& layout,
                                 BillboardSortOrder order) {
    EXPECT_EQ(billboardSetFill(set, layout.view, layout.technique, layout.options, order),
              BillboardOk);
    std::vector<int> sources;
    for (int k = 0; k < billboardSetFilledQuads(set); ++k) {
        sources.push_back(billboardSetQuadSource(set, k));
    }
    return sources;
}

// The billboards in the order the GPU set's sorted draw drew them: its
// index buffer read back, 6 indices a quad, the first one 4 times the billboard.
static std::vector<int> gpuOrder(const Sets& sets, const Layout& layout, BillboardSortOrder order) {
    EXPECT_EQ(billboardGpuSetDrawSorted(sets.gpu, layout.view, sets.projection, layout.technique,
                                        layout.options, flatLook(), order),
              BillboardOk);
    std::vector<int> sources;
    if (sets.gpu->sort == nullptr || sets.gpu->sort->writtenCount < 0) {
        return sources;
    }
    std::vector<GLuint> indices(6 * static_cast<size_t>(sets.gpu->sort->writtenCount));
    glBindBuffer(GL_ARRAY_BUFFER, sets.gpu->sort->indexBuffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(indices.size() * 4),
                       indices.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    for (size_t q = 0; q < indices.size(); q += 6) {
        sources.push_back(static_cast<int>(indices[q] / 4));
    }
    return sources;
}

// ---- The painter's order against rays ------------------------------------------------

// What the rays found over a technique's layouts, pairs of quads counted.
struct Tally {
    int overlapping = 0; // overlapping without crossing
    int crossing = 0;
    int misordered = 0;  // drawn nearer first, back to front
    int exceptional = 0; // of them, in the stated exception
};

// Layouts per technique.
static const int layoutsPerTechnique = 200;

TEST_F(GlTest, BackToFrontDrawsTheNearerOfOverlappingQuadsLastButWhereTheHeaderSaysNot) {
    Sets sets;
    makeSets(&sets, quadsPerLayout);
    ASSERT_NE(sets.cpu, nullptr);
    ASSERT_NE(sets.gpu, nullptr);
    for (int t = 0; t < billboardTechniqueCount; ++t) {
        const BillboardTechnique technique = static_cast<BillboardTechnique>(t);
        SCOPED_TRACE("technique " + std::to_string(t));
        const bool trueTechnique =
            technique == BillboardTrueSpherical || technique == BillboardTrueCylindrical;
        std::mt19937 rng(2200 + t);
        Tally tally;
        for (int l = 0; l < layoutsPerTechnique; ++l) {
            const Layout layout = randomLayout(rng, technique);
            loadLayout(sets, layout);
            const std::vector<int> backToFront = cpuOrder(sets.cpu, layout, BillboardBackToFront);
            const std::vector<int> frontToBack = cpuOrder(sets.cpu, layout, BillboardFrontToBack);
            ASSERT_EQ(backToFront.size(), static_cast<size_t>(quadsPerLayout)) << "layout " << l;
            ASSERT_EQ(gpuOrder(sets, layout, BillboardBackToFront), backToFront) << "layout " << l;
            ASSERT_EQ(gpuOrder(sets, layout, BillboardFrontToBack), frontToBack) << "layout " << l;
            std::vector<int> drawnAt(quadsPerLayout), nearFirstAt(quadsPerLayout);
            for (int k = 0; k < quadsPerLayout; ++k) {
                drawnAt[backToFront[k]] = k;
                nearFirstAt[frontToBack[k]] = k;
            }
            std::vector<Quad> quads;
            for (int i = 0; i < quadsPerLayout; ++i) {
                quads.push_back(quadOf(layout, i));
            }
            const float* m = layout.view.matrix;
            const Vec3d forward = {-m[2], -m[6], -m[10]};
            for (int a = 0; a < quadsPerLayout; ++a) {
                for (int b = a + 1; b < quadsPerLayout; ++b) {
                    const Overlap overlap =
                        overlapOf(quads[a], quads[b], toVec(layout.view.eye), forward);
                    if (overlap == Apart || overlap == Crossing) {
                        tally.crossing += overlap == Crossing;
                        continue;
                    }
                    ++tally.overlapping;
                    const int front = overlap == FirstInFront ? a : b;
                    const int behind = overlap == FirstInFront ? b : a;
                    // Distances the same in float may come in either order.
                    const double df = paintersDistance(layout, quads[front]);
                    const double db = paintersDistance(layout, quads[behind]);
                    if (std::fabs(df - db) <= 1e-6 * std::max(df, db)) {
                        continue;
                    }
                    const bool misordered = drawnAt[front] < drawnAt[behind];
                    // Front to back is the same order turned round.
                    EXPECT_EQ(nearFirstAt[front] > nearFirstAt[behind], misordered)
                        << "layout " << l << ", quads " << a << " and " << b;
                    if (!misordered) {
                        continue;
                    }
                    ++tally.misordered;
                    const bool exception =
                        trueTechnique && statedException(layout, quads[behind], quads[front]);
                    tally.exceptional += exception;
                    EXPECT_TRUE(exception)
                        << "layout " << l << ": quad " << front << " is in front of quad " << behind
                        << ", and drawn before it";
                }
            }
        }
        std::printf("technique %d: %d layouts, %d overlapping pairs, %d misordered, %d crossing\n",
                    t, layoutsPerTechnique, tally.overlapping, tally.misordered, tally.crossing);
        // The layouts overlap often enough to matter, and reach the
        // exception of the true techniques, where a quad may be misordered.
        EXPECT_GT(tally.overlapping, layoutsPerTechnique * 3);
        if (trueTechnique) {
            EXPECT_GT(tally.crossing, 0);
            EXPECT_GT(tally.exceptional, 0);
        } else {
            EXPECT_EQ(tally.crossing, 0);
        }
    }
}

// ---- The distances, far away and beside the pivots ---------------------------------

// The layout's billboards, farthest first by a distance of their quads, ties
// in their own order.
static std::vector<int> farthestFirst(const Layout& layout,
                                      double (*distance)(const Layout&, const Quad&)) {
    std::vector<int> order(layout.positions.size());
    std::vector<double> of(order.size());
    for (size_t k = 0; k < order.size(); ++k) {
        order[k] = static_cast<int>(k);
        of[k] = distance(layout, quadOf(layout, static_cast<int>(k)));
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return of[a] > of[b]; });
    return order;
}

static const int rowCount = 20;

// Twenty billboards a little apart, far from the origin (upright quads
// facing the screen, 0.1 apart along their normal at a million units) or far
// from the eye (the true techniques, from 1e19 to 2e20 away, where squared
// distances pass the float range; quads with a fixed normal past 1e31):
// drawn back to front in the order of their distances worked out in double,
// in both sets.
TEST_F(GlTest, QuadsFarFromTheOriginOrFromTheEyeKeepTheOrderOfTheirDistances) {
    struct Case {
        const char* name;
        BillboardTechnique technique;
        Float3 eye, centre;
        Vec3d first, step, aside; // billboard k at first + k * step + (k % 3 - 1) * aside
    };
    const Case cases[] = {
        {"upright, a million units out",
         BillboardScreenCylindrical,
         {1e6f, 1.75f, 1e6f},
         {1e6f - 3, 1.75f, 1e6f - 4},
         {1e6 - 12, 1.75, 1e6 - 16},
         {-0.06, 0, -0.08},
         {1.6, 0, -1.2}},
        {"facing the eye, from 1e19 away",
         BillboardTrueSpherical,
         {0, 0, 0},
         {0, 0, -1},
         {0, 0, -1e19},
         {0, 0, -1e19},
         {1e18, 2e18, 0}},
        {"turned about the axis, from 1e19 away",
         BillboardTrueCylindrical,
         {0, 0, 0},
         {1, 0, 0},
         {1e19, 0, 0},
         {1e19, 0, 0},
         {0, 3e18, 2e18}},
        {"fixed, from 1e31 away",
         BillboardFixed,
         {0, 0, 0},
         {0, 0, -1},
         {0, 0, -1e31},
         {0, 0, -1e31},
         {1e30, 0, 0}},
    };
    Sets sets;
    makeSets(&sets, rowCount);
    ASSERT_NE(sets.cpu, nullptr);
    ASSERT_NE(sets.gpu, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout layout;
        layout.technique = c.technique;
        layout.options = billboardDefaultOptions();
        ASSERT_EQ(billboardLookAt(c.eye, c.centre, {0, 1, 0}, &layout.view), BillboardOk);
        for (int k = 0; k < rowCount; ++k) {
            const Vec3d p = add(add(c.first, scale(c.step, k)), scale(c.aside, k % 3 - 1));
            layout.positions.push_back(
                {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
            layout.sizes.push_back(1);
            layout.sizes.push_back(1);
            layout.rotations.push_back(0);
        }
        loadLayout(sets, layout);
        const std::vector<int> expected = farthestFirst(layout, paintersDistance);
        // Nearest first as laid out: an order of ties would be that one.
        ASSERT_EQ(expected[0], rowCount - 1);
        EXPECT_EQ(cpuOrder(sets.cpu, layout, BillboardBackToFront), expected);
        EXPECT_EQ(gpuOrder(sets, layout, BillboardBackToFront), expected);
    }
}

static double pivotDistance(const Layout& layout, const Quad& q) {
    return distanceBeside(layout, q, 0, 0);
}

static double distanceCountingTheHeight(const Layout& layout, const Quad& q) {
    return distanceBeside(layout, q, besideRight(q), besideUp(q));
}

// Twenty billboards of sizes of their own, 8 to 12 units from an eye off
// the origin, each pivot outside its quad (across, up or both, by unequal
// fractions of the two sides): the true techniques sort them by
// the distance to each quad's nearest point, an order that the pivots' alone
// would not give, and for 5 one the height would change. Sizes in world
// units and in pixels, each billboard's own or one for all (in pixels, so
// that the quads' world sizes differ with their depths).
TEST_F(GlTest, QuadsBesideTheirPivotsSortByTheirNearestPoints) {
    struct Case {
        BillboardTechnique technique;
        float pivotU, pivotV;
        int sizeInPixels;
        bool oneSize; // every billboard 200 x 80 pixels, a CPU set's width and height
    };
    const Case cases[] = {{BillboardTrueSpherical, -1, 2.5f, 0, false},
                          {BillboardTrueSpherical, 1.5f, -0.25f, 1, false},
                          {BillboardTrueSpherical, 0.5f, -1.5f, 0, false},
                          {BillboardTrueSpherical, -1, 2.5f, 1, true},
                          {BillboardTrueCylindrical, -1, 2.5f, 0, false},
                          {BillboardTrueCylindrical, 2.25f, -1, 1, false}};
    Sets sets;
    makeSets(&sets, rowCount);
    ASSERT_NE(sets.cpu, nullptr);
    ASSERT_NE(sets.gpu, nullptr);
    std::mt19937 rng(2213);
    for (const Case& c : cases) {
        SCOPED_TRACE("technique " + std::to_string(c.technique) + ", pivot " +
                     std::to_string(c.pivotU) + ", " + std::to_string(c.pivotV) +
                     (c.sizeInPixels ? ", pixels" : ""));
        Layout layout;
        layout.technique = c.technique;
        layout.options = billboardDefaultOptions();
        layout.options.pivotU = c.pivotU;
        layout.options.pivotV = c.pivotV;
        layout.options.sizeInPixels = c.sizeInPixels;
        const Float3 eye = {3, 2, 5};
        ASSERT_EQ(billboardLookAt(eye, {3, 1.5f, -5}, {0, 1, 0}, &layout.view), BillboardOk);
        for (int k = 0; k < rowCount; ++k) {
            const double distance = uniform(rng, 8, 12), yaw = uniform(rng, -0.4, 0.4);
            const double pitch = uniform(rng, -0.3, 0.2);
            layout.positions.push_back(
                {eye.x + static_cast<float>(distance * std::sin(yaw) * std::cos(pitch)),
                 eye.y + static_cast<float>(distance * std::sin(pitch)),
                 eye.z - static_cast<float>(distance * std::cos(yaw) * std::cos(pitch))});
            for (int side = 0; side < 2; ++side) {
                const double own = uniform(rng, 0.5, 6) * (c.sizeInPixels ? 40 : 1);
                layout.sizes.push_back(static_cast<float>(c.oneSize ? 200 - 120 * side : own));
            }
            layout.rotations.push_back(0);
        }
        loadLayout(sets, layout);
        const std::vector<int> expected = farthestFirst(layout, paintersDistance);
        EXPECT_NE(expected, farthestFirst(layout, pivotDistance));
        if (c.technique == BillboardTrueCylindrical) {
            EXPECT_NE(expected, farthestFirst(layout, distanceCountingTheHeight));
        }
        EXPECT_EQ(cpuOrder(sets.cpu, layout, BillboardBackToFront), expected);
        if (c.oneSize) {
            BillboardSet* one = nullptr;
            ASSERT_EQ(billboardSetCreate(rowCount, layout.positions.data(), nullptr, nullptr, 200,
                                         80, &one),
                      BillboardOk);
            EXPECT_EQ(cpuOrder(one, layout, BillboardBackToFront), expected) << "one size for all";
            billboardSetRelease(one);
        }
        EXPECT_EQ(gpuOrder(sets, layout, BillboardBackToFront), expected);
    }
}

// ---- Quads beside their pivots --------------------------------------------------

// Seen from (0, 0.5, 0) looking along -z, with the pivot one width to the
// left of each quad (pivotU -1): A, 5 x 4, its pivot 10 ahead, lies 5 to 10
// units to the right of it, its nearest point 11.2 from the eye; B, 0.5 x 1,
// its pivot 11 from the eye towards A's middle, lies in front of A there.
// B's pivot is farther than A's, B itself nearer than A: A must be drawn
// first. Sizes in world units, and in pixels of the same world size.
TEST_F(GlTest, AQuadBesideItsPivotIsAsFarAsItsNearestPoint) {
    Sets sets;
    makeSets(&sets, 2);
    ASSERT_NE(sets.cpu, nullptr);
    ASSERT_NE(sets.gpu, nullptr);
    for (BillboardTechnique technique : {BillboardTrueSpherical, BillboardTrueCylindrical}) {
        for (int pixels = 0; pixels < 2; ++pixels) {
            SCOPED_TRACE("technique " + std::to_string(technique) + (pixels ? ", pixels" : ""));
            Layout layout;
            layout.technique = technique;
            layout.options = billboardDefaultOptions();
            layout.options.pivotU = -1;
            layout.options.sizeInPixels = pixels;
            ASSERT_EQ(billboardLookAt({0, 0.5f, 0}, {0, 0.5f, -1}, {0, 1, 0}, &layout.view),
                      BillboardOk);
            layout.positions = {{0, 0, -10}, {6.6f, 0, -8.8f}};
            layout.rotations = {0, 0};
            const float world[4] = {5, 4, 0.5f, 1};
            for (int k = 0; k < 4; ++k) {
                // World units per pixel at the pivot's view depth.
                const double perPixel = -layout.positions[k / 2].z * 2 * std::tan(pi / 8) / 360;
                layout.sizes.push_back(static_cast<float>(world[k] / (pixels ? perPixel : 1)));
            }
            loadLayout(sets, layout);
            const Quad a = quadOf(layout, 0), b = quadOf(layout, 1);
            EXPECT_NEAR(a.width, 5, 1e-5);
            ASSERT_EQ(overlapOf(a, b, toVec(layout.view.eye), {0, 0, -1}), SecondInFront);
            const std::vector<int> farthestFirst = {0, 1};
            EXPECT_EQ(cpuOrder(sets.cpu, layout, BillboardBackToFront), farthestFirst);
            EXPECT_EQ(gpuOrder(sets, layout, BillboardBackToFront), farthestFirst);
        }
    }
}

// ---- The exception in pictures ---------------------------------------------------

// Pixels of the window's back buffer, bottom row first.
static std::vector<Rgba8> readWindow() {
    std::vector<Rgba8> pixels(static_cast<size_t>(testWindowWidth) * testWindowHeight);
    glReadPixels(0, 0, testWindowWidth, testWindowHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

static int countWhere(const std::vector<Rgba8>& pixels, bool (*test)(const Rgba8&)) {
    return static_cast<int>(std::count_if(pixels.begin(), pixels.end(), test));
}

static bool isGreen(const Rgba8& p) {
    return p.g > 128 && p.r < 128;
}

// The header's example, seen from (0, 0.5, 0) looking along -z: a red 14 x 4
// quad A at (0, 0, -9) and a green 1 x 1 quad B at (5, 0, -8.66), in front of
// A's plane but farther from the eye than A's pivot; then B at (1, 0, -8.5),
// in front of both. Each set draws them sorted back to front with no depth
// test, and with the depth test in their own order: the same picture but for
// the example, where A is painted over B.
TEST_F(GlTest, TheStatedExampleIsPaintedOverAndItsNeighbourIsNot) {
    Sets sets;
    makeSets(&sets, 2);
    ASSERT_NE(sets.cpu, nullptr);
    ASSERT_NE(sets.gpu, nullptr);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(sets.projection);
    glMatrixMode(GL_MODELVIEW);
    const unsigned char colours[8] = {255, 0, 0, 255, 0, 255, 0, 255};
    struct Case {
        const char* name;
        Float3 b;
        bool example;
    };
    const Case cases[] = {{"the example", {5, 0, -8.66f}, true},
                          {"B in front of A's pivot", {1, 0, -8.5f}, false}};
    for (BillboardTechnique technique : {BillboardTrueSpherical, BillboardTrueCylindrical}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", technique " + std::to_string(technique));
            Layout layout;
            layout.technique = technique;
            layout.options = billboardDefaultOptions();
            ASSERT_EQ(billboardLookAt({0, 0.5f, 0}, {0, 0.5f, -1}, {0, 1, 0}, &layout.view),
                      BillboardOk);
            layout.positions = {{0, 0, -9}, c.b};
            layout.sizes = {14, 4, 1, 1};
            layout.rotations = {0, 0};
            loadLayout(sets, layout, colours);
            const Quad a = quadOf(layout, 0), b = quadOf(layout, 1);
            const Vec3d forward = {0, 0, -1};
            ASSERT_EQ(overlapOf(a, b, toVec(layout.view.eye), forward), SecondInFront);
            EXPECT_EQ(statedException(layout, a, b), c.example);
            glLoadMatrixf(layout.view.matrix);
            for (int gpu = 0; gpu < 2; ++gpu) {
                SCOPED_TRACE(gpu ? "GPU set" : "CPU set");
                glEnable(GL_DEPTH_TEST);
                glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
                if (gpu) {
                    EXPECT_EQ(billboardGpuSetDraw(sets.gpu, layout.view, sets.projection, technique,
                                                  layout.options, flatLook()),
                              BillboardOk);
                } else {
                    cpuOrder(sets.cpu, layout, BillboardUnsorted);
                    billboardSetDraw(sets.cpu);
                }
                const std::vector<Rgba8> depthTested = readWindow();
                glDisable(GL_DEPTH_TEST);
                glClear(GL_COLOR_BUFFER_BIT);
                if (gpu) {
                    gpuOrder(sets, layout, BillboardBackToFront);
                } else {
                    cpuOrder(sets.cpu, layout, BillboardBackToFront);
                    billboardSetDraw(sets.cpu);
                }
                const std::vector<Rgba8> sorted = readWindow();
                int differing = 0;
                for (size_t i = 0; i < sorted.size(); ++i) {
                    differing += sorted[i].r != depthTested[i].r || sorted[i].g != depthTested[i].g;
                }
                const int shown = countWhere(depthTested, isGreen);
                EXPECT_GT(shown, 1000);
                if (c.example) {
                    EXPECT_LT(countWhere(sorted, isGreen), shown / 10);
                    EXPECT_GT(differing, shown * 9 / 10);
                } else {
                    EXPECT_LT(differing, 40) << "of " << shown;
                }
            }
        }
    }
}
