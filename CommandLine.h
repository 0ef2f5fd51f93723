#pragma once

// Reads the options into the bound variables. Returns false when the help, the version line or an
// option error has been printed and the program is to end. A lack of memory is no option error:
// std::bad_alloc reaches the caller.
bool handleCommandLine(int argc, char** argv, bool& verbose, bool& mdnsOnly, bool& vldpOnly, bool& json, bool& all,
                       unsigned short& mdnsWait, unsigned short& vldpWait, unsigned short& requestTimeout);
