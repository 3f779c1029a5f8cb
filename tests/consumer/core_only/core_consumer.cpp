// The corners of one true cylindrical billboard, from billboard_core alone:
// a 2 x 4 quad standing at (3, 0, 0), seen from (3, 1, 5). The eye is
// straight in front of it, so the quad keeps its unturned frame and its
// corners are known without the library: x from 2 to 4, y from 0 to 4.

#include <cstdio>

#include "billboard_core.h"

int main() {
    BillboardView view;
    if (billboardLookAt({3, 1, 5}, {3, 1, 0}, {0, 1, 0}, &view) != BillboardOk) {
        return 1;
    }
    Float3 corners[4];
    const BillboardStatus status = billboardCorners(view, BillboardTrueCylindrical, {3, 0, 0}, 2, 4,
                                                    billboardDefaultOptions(), corners);
    if (status != BillboardOk) {
        fprintf(stderr, "core_consumer: %s\n", billboardStatusName(status));
        return 1;
    }
    for (const Float3& c : corners) {
        printf("%.1f %.1f %.1f\n", c.x, c.y, c.z);
    }
    return 0;
}
