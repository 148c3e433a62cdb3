#pragma once
// The windowing system's application object, for programs that use windows,
// sockets or timers (the wizard, its tests, benchmarks, tools). While it lives,
// the waits of its thread dispatch its event loop's messages.

#include "MessagePump.h"

#include <memory>

class QApplication;

class EventLoopHost : private MessagePump {
public:
    EventLoopHost(int& argc, char** argv);
    ~EventLoopHost();
    EventLoopHost(const EventLoopHost&) = delete;
    EventLoopHost& operator=(const EventLoopHost&) = delete;

private:
    void Pump() override;

    std::unique_ptr<QApplication> application_;
    MessagePump* previousPump_ = nullptr;
};
