/*
 * Counts SIGINT and SIGTERM in one lock-free atomic that the rest of the program polls. Worker
 * threads are started with those signals blocked, so the signals land on the main thread.
 */
#include "Interrupts.h"

#include <atomic>
#include <csignal>

#include <pthread.h>

namespace {
std::atomic<int> g_interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch a lock-free atomic");

extern "C" void CountInterrupt(int signal)
{
    // SIGTERM adds two, so a single SIGTERM counts as a first and second Ctrl-C at once; relaxed
    // order is enough because only the count itself is read.
    g_interrupts.fetch_add(signal == SIGTERM ? 2 : 1, std::memory_order_relaxed);
}

sigset_t InterruptSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
} // namespace

void InstallInterruptHandlers()
{
    struct sigaction action {};
    action.sa_handler = CountInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read waiting for the operator's answer must end.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // With SIGPIPE ignored, a write to a closed reader fails with an error instead of ending the
    // process.
    sigaction(SIGPIPE, &ignore, nullptr);
}

int InterruptCount()
{
    return g_interrupts.load(std::memory_order_relaxed);
}

std::thread StartQuietThread(std::function<void()> body)
{
    const sigset_t blocked = InterruptSignals();
    sigset_t previous;
    // A new thread inherits its creator's signal mask, so the signals are blocked only while the
    // thread is created and the old mask is restored right after.
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    try {
        std::thread thread(std::move(body));
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return thread;
    } catch (...) {
        // The caller's thread must keep taking the signals.
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
}
