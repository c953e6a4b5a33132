// Rendering tests: the one leak this program tolerates under LeakSanitizer.
//
// Mesa's OSMesa (Debian 12, Mesa 22.3) keeps a framebuffer record per context that
// OSMesaDestroyContext never frees, plus a few allocations of its own made once per process; none
// of it is ours to free. Only allocations made inside libOSMesa are suppressed, and only in this
// test program (the hook is read by LeakSanitizer when it is present and ignored otherwise).
// The name is LeakSanitizer's, reserved or not.
extern "C" const char* __lsan_default_suppressions();   // NOLINT(bugprone-reserved-identifier)
extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  return "leak:libOSMesa.so\n";
}
