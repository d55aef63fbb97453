/*
 * Sets one environment variable, leaving any value already present untouched.
 */
#include "XWindowContents.h"

#include <cstdlib>

namespace trv::platform {

void SendWindowContentsOverSocket() { ::setenv("QT_XCB_NO_MITSHM", "1", 0); }

}  // namespace trv::platform
