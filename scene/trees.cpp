// Tree texture and tree pass.

#include "scene.h"

void createTreeTexture() {
}

void drawTrees(Float3) {
}
