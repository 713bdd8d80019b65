// Start-up options of the address sanitizer in sanitizer builds.
//
// The leak checker tracks the dynamic thread-local blocks of loaded libraries
// by intercepting their lookups. Under the GL driver's library that tracking
// can record a bogus block, and the check at exit then crashes while it scans
// it ("Tracer caught signal 11"), failing a run that passed. Without the
// interception the leak check still runs over every heap block, stack and
// static thread-local area. ASAN_OPTIONS from the environment still applies on
// top of these defaults.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
#endif
