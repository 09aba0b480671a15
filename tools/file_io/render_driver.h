#pragma once
// The render driver moved into the library layer, which every program renders through.
#include "library/render_driver.h"
