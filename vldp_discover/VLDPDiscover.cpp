#include "vldp_discover/VLDPDiscover.h"

bool VLDP_Discover::discover(unsigned int /*seconds*/) { return true; }
