#pragma once

// Switches diagnostic output on or off.
void logEnable(bool on);

// Whether diagnostic output is on: a caller can skip costly work for a line that would not be written.
bool logEnabled();

// Writes one printf-style diagnostic line (with a line feed) to standard output when logging is on.
#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((format(printf, 1, 2)))
#endif
void logd(const char* format, ...);
