// Linked into the test programs that show web pages in place of the usual Qt window options: as
// there, Qt and the X libraries keep caches for the life of the process (no leak check), and the
// web engine's own library frees some objects with a sized delete of a base class, which the
// address sanitizer would report although that library is not ours.
extern "C" const char* __asan_default_options() { return "detect_leaks=0:new_delete_type_mismatch=0"; }
