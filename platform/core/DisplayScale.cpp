/*
 * Computes the drawing scale in floating point: 120 dpi gives 1.25.
 */
#include "DisplayScale.h"

namespace trv::platform {

double DpiScaleFactor(int dpi) { return dpi > 0 ? dpi / 96.0 : 1.0; }

}  // namespace trv::platform
