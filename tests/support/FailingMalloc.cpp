// Preloaded into a program (LD_PRELOAD), this library makes one of the C library's allocations
// fail, so that a test can fail every malloc, calloc and realloc of a whole run in turn, those
// before main and those behind operator new included. Set by the environment:
//   VX_FAIL_ALLOCATION=K    the K-th call from the start of the process returns null with ENOMEM
//                           (once; later calls succeed again); 0 or unset: none fails
//   VX_ALLOCATION_REPORT=F  at exit the file F gets "CALLS FAILED" (FAILED 1 when the K-th came)
// Never linked into the program that users run; useless under a sanitizer, which has its own malloc.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);
}

namespace {

std::atomic<std::size_t> counted{0};
std::atomic<bool> failed{false};

// The K of the environment, read once it can be: the loader may allocate before the C library
// has set the environment up, and getenv allocates nothing. -1: not read yet.
std::atomic<long long> failingAt{-1};

std::size_t failing()
{
    long long k = failingAt.load(std::memory_order_relaxed);
    if (k >= 0)
        return static_cast<std::size_t>(k);
    if (environ == nullptr)
        return 0;
    const char* text = std::getenv("VX_FAIL_ALLOCATION");
    k = text == nullptr ? 0 : static_cast<long long>(std::strtoull(text, nullptr, 10));
    failingAt.store(k, std::memory_order_relaxed);
    return static_cast<std::size_t>(k);
}

bool failsNow()
{
    const std::size_t number = counted.fetch_add(1, std::memory_order_relaxed) + 1;
    if (number != failing())
        return false;
    failed.store(true, std::memory_order_relaxed);
    errno = ENOMEM;
    return true;
}

// Digits by hand: nothing here may allocate.
void writeNumber(int file, std::size_t number)
{
    char digits[24];
    std::size_t at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    (void)!write(file, digits + at, sizeof digits - at);
}

__attribute__((destructor)) void report()
{
    const char* path = std::getenv("VX_ALLOCATION_REPORT");
    if (path == nullptr)
        return;
    const int file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0)
        return;
    writeNumber(file, counted.load());
    (void)!write(file, " ", 1);
    writeNumber(file, failed.load() ? 1 : 0);
    (void)!write(file, "\n", 1);
    close(file);
}

} // namespace

extern "C" {

void* malloc(std::size_t size) noexcept
{
    return failsNow() ? nullptr : __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept
{
    return failsNow() ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* memory, std::size_t size) noexcept
{
    return failsNow() ? nullptr : __libc_realloc(memory, size);
}

} // extern "C"
