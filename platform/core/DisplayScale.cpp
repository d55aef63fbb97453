#include "DisplayScale.h"

namespace trv::platform {

double DpiScaleFactor(int dpi) {
  if (dpi > 240) return 2.7;
  switch (dpi) {
    case 120: return 1.25;
    case 144: return 1.5;
    case 168: return 1.75;
    case 192: return 2.0;
    case 216: return 2.25;
    case 240: return 2.5;
    default: return 1.0;
  }
}

}  // namespace trv::platform
