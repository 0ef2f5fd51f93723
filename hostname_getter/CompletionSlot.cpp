#include "hostname_getter/CompletionSlot.h"

#include <thread>

bool waitForResult(const CompletionSlot& slot)
{
    while (!slot.filled())
        std::this_thread::sleep_for(kWaitInterval);
    return !slot.code().failed();
}
