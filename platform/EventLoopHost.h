#pragma once
// The windowing system's application object, for programs that use windows,
// sockets or timers without the wizard's own entry (benchmarks, tools).

#include <memory>

class QApplication;

class EventLoopHost {
public:
    EventLoopHost(int& argc, char** argv);
    ~EventLoopHost();
    EventLoopHost(const EventLoopHost&) = delete;
    EventLoopHost& operator=(const EventLoopHost&) = delete;

private:
    std::unique_ptr<QApplication> application_;
};
