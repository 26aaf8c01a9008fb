// LeakSanitizer suppressions for the test binary. fontconfig's match results
// are kept in Pango's and cairo's process-wide font caches (partly filled from
// a Pango worker thread) and are never released before exit, so a leak check
// at exit reports them although every handle the title renderer makes is
// released.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
