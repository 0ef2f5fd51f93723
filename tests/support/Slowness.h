#pragma once

// How many times slower than a plain build a test program may run here: under a sanitizer, and
// in the Windows build, whose tests run under Wine. A wait that must hold all that a peer sends
// is this many times its plain length; a bound that proves that something ended is far above it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(_WIN32)
constexpr unsigned kSlowness = 3;
#else
constexpr unsigned kSlowness = 1;
#endif
