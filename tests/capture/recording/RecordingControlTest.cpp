// Recording through the commands, end to end: arming, start, pause, resume, stop, the notice,
// and the file that results.
#include "RecordingGuiSupport.h"
