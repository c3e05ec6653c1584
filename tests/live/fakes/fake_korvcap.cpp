// A stand-in for the collector library: the four exports the program binds, plus a few
// control exports the tests call through their own handle on the same loaded library.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#if defined(_WIN32)
// C linkage keeps the exported names unmangled, so they can be looked up by name in the loaded
// library.
#define KVN_EXPORT extern "C" __declspec(dllexport)
#else
#define KVN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {
// Guards the state below. Each export takes it for its whole body, so calls from different threads
// do not interleave.
std::mutex g_mutex;
// What KvnStart returns and whether the collector then counts as running are set separately, so a
// test can make a start report success and still not run.
std::int32_t g_start_result = 1;
std::int32_t g_running_after_start = 1;
std::int32_t g_running = 0;
int g_start_calls = 0;
int g_stop_calls = 0;
std::string g_public;
std::string g_private;
// terminated says whether KvnPollLog closes the text with a NUL.
struct Line {
    std::string bytes;
    bool terminated;
};
std::deque<Line> g_lines;
} // namespace

KVN_EXPORT std::int32_t KvnStart(const char* public_targets, const char* private_target)
{
    std::lock_guard lock(g_mutex);
    ++g_start_calls;
    // A null pointer is recorded as empty text, so a test cannot tell the two apart.
    g_public = public_targets ? public_targets : "";
    g_private = private_target ? private_target : "";
    g_running = g_running_after_start;
    return g_start_result;
}

KVN_EXPORT void KvnStop()
{
    std::lock_guard lock(g_mutex);
    ++g_stop_calls;
    g_running = 0;
}

KVN_EXPORT std::int32_t KvnRunning()
{
    std::lock_guard lock(g_mutex);
    return g_running;
}

#ifndef FAKE_KVN_NO_POLL
// Hands out one queued line per call, oldest first, and returns 1, or 0 when there is none or the
// buffer has no room. Defining FAKE_KVN_NO_POLL gives a library without this export.
KVN_EXPORT std::int32_t KvnPollLog(char* buffer, std::int32_t size)
{
    std::lock_guard lock(g_mutex);
    if (g_lines.empty() || size <= 0)
        return 0;
    // A copy, because pop_front destroys the element that a reference would point to.
    const Line line = g_lines.front();
    g_lines.pop_front();
    // An unterminated line fills the whole buffer and leaves no NUL in it.
    const std::size_t room = static_cast<std::size_t>(size);
    if (line.terminated) {
        // One byte is kept for the NUL: with size 4, "abcdef" arrives as "abc".
        const std::size_t n = std::min(line.bytes.size(), room - 1);
        std::memcpy(buffer, line.bytes.data(), n);
        buffer[n] = '\0';
    } else {
        // The filler goes in first and the text over its start, so a short line still leaves no
        // NUL after it.
        std::memset(buffer, 'x', room);
        std::memcpy(buffer, line.bytes.data(), std::min(line.bytes.size(), room));
    }
    return 1;
}
#endif

// Sets the results for the next start and forgets recorded calls, targets and queued lines. The
// library stays loaded between tests, so a test should begin here.
KVN_EXPORT void FakeKvnReset(std::int32_t start_result, std::int32_t running_after_start, std::int32_t running_now)
{
    std::lock_guard lock(g_mutex);
    g_start_result = start_result;
    g_running_after_start = running_after_start;
    g_running = running_now;
    g_start_calls = 0;
    g_stop_calls = 0;
    g_public.clear();
    g_private.clear();
    g_lines.clear();
}

// The length is passed explicitly, so a line may hold NUL or invalid UTF-8 bytes.
KVN_EXPORT void FakeKvnPush(const char* bytes, std::int32_t length, std::int32_t terminated)
{
    std::lock_guard lock(g_mutex);
    g_lines.push_back({std::string(bytes, static_cast<std::size_t>(length)), terminated != 0});
}

KVN_EXPORT std::int32_t FakeKvnCalls(std::int32_t which)
{
    std::lock_guard lock(g_mutex);
    return which == 0 ? g_start_calls : g_stop_calls;
}

// which 0: the public targets of the last KvnStart, 1: its private target.
KVN_EXPORT void FakeKvnTargets(std::int32_t which, char* out, std::int32_t size)
{
    std::lock_guard lock(g_mutex);
    const std::string& text = which == 0 ? g_public : g_private;
    // size includes the closing NUL, so size 8 returns at most seven characters of the text.
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size) - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}
