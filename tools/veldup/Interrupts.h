#pragma once
// Ctrl-C for a run of many devices: the first stops starting new ones, the
// second aborts the running ones. The handler only counts; the main thread
// looks at the count and decides.

#include <functional>
#include <thread>
#include <utility>

// Counts SIGINT (once each) and SIGTERM (as two at once), and ignores SIGPIPE:
// a reader that went away must not end an upgrade halfway.
void InstallInterruptHandlers();
int InterruptCount();

// Starts a thread that never takes the interrupt signals, so they reach the
// main thread and end its blocking reads and sleeps. Throws std::system_error
// as std::thread does.
std::thread StartQuietThread(std::function<void()> body);
