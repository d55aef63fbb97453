// The recording frame on a real X server: see-through and click-through inside, its layout
// commands, blinking, handles and the region menus.
#include "RecordingGuiSupport.h"
