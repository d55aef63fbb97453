// Linked into test programs that run Qt windows: Qt, fontconfig and the X libraries keep caches
// for the life of the process, which the leak checker would report as ours.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
