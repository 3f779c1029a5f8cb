// Scene setup, the snowman model and the ground.

#include "scene.h"

#include <GL/glut.h>

#include "camera.h"

// ---- Constants -----------------------------------------------------------------

// The head centre, the display list's origin, sits at the camera's eye height.
static const float headHeight = cameraEyeHeight;
static const float groundHalfSize = 100.0f;
// Where the models stand, (x, z), in drawing order.
static const float modelGround[snowmanModelCount][2] = {{-10, -10}, {-10, 0}, {0, -10}, {0, 0}};

// ---- Module state ----------------------------------------------------------------

// Name of the compiled snowman model; built once, never deleted.
GLuint snowmanDisplayList = 0;

// ---- Public functions ------------------------------------------------------------

void setupScene() {
    glEnable(GL_DEPTH_TEST);
    snowmanDisplayList = buildSnowmanList();
    createTreeTexture();
}

GLuint buildSnowmanList() {
    const GLuint name = glGenLists(1);
    glNewList(name, GL_COMPILE);
    drawSnowmanGeometry();
    glEndList();
    return name;
}

//          .-.      head: radius 0.25 at the origin, eyes at z = 0.18,
//         ( o>---   nose: a cone from the origin 0.5 along +z
//        .-'-.
//       (     )     body: radius 0.75, centre 1 below the head
//        '---'      lowest point 1.75 below the origin
//
// The translations add up to zero in y, so calling the list leaves the
// matrix as found (up to rounding) and the colour at the nose colour.
void drawSnowmanGeometry() {
    glColor3f(1.0f, 1.0f, 1.0f);
    glTranslatef(0.0f, -1.75f, 0.0f);
    glTranslatef(0.0f, 0.75f, 0.0f);
    glutSolidSphere(0.75, 20, 20);
    glTranslatef(0.0f, 1.0f, 0.0f);
    glutSolidSphere(snowmanHeadRadius, 20, 20);

    glPushMatrix();
    glColor3f(0.0f, 0.0f, 0.0f);
    glTranslatef(0.05f, 0.10f, 0.18f);
    glutSolidSphere(0.05, 10, 10);
    glTranslatef(-0.1f, 0.0f, 0.0f);
    glutSolidSphere(0.05, 10, 10);
    glPopMatrix();

    glColor3f(1.0f, 0.5f, 0.5f);
    glutSolidCone(0.08, 0.5, 10, 2);
}

Float3 snowmanModelPosition(int index) {
    return {modelGround[index][0], headHeight, modelGround[index][1]};
}

void drawGroundAndSnowmanModels() {
    glColor3f(0.6f, 0.6f, 0.9f);
    // Counter-clockwise seen from above.
    glBegin(GL_QUADS);
    glVertex3f(-groundHalfSize, 0.0f, -groundHalfSize);
    glVertex3f(-groundHalfSize, 0.0f, groundHalfSize);
    glVertex3f(groundHalfSize, 0.0f, groundHalfSize);
    glVertex3f(groundHalfSize, 0.0f, -groundHalfSize);
    glEnd();

    // The head height once for all models, then each model's ground spot.
    glTranslatef(0.0f, headHeight, 0.0f);
    for (int k = 0; k < snowmanModelCount; k++) {
        const Float3 head = snowmanModelPosition(k);
        glPushMatrix();
        glTranslatef(head.x, 0.0f, head.z);
        glCallList(snowmanDisplayList);
        glPopMatrix();
    }
    glTranslatef(0.0f, -headHeight, 0.0f);
}
