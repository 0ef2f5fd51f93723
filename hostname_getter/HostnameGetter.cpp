#include "hostname_getter/HostnameGetter.h"

void HostnameGetter::gather(std::vector<Entry>& /*entries*/) {}
