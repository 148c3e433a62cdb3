/*
 * Owns the QApplication and installs itself as the thread's message pump, then restores the
 * previous pump when destroyed.
 */
#include "EventLoopHost.h"

#include <QApplication>

EventLoopHost::EventLoopHost(int& argc, char** argv) : application_(std::make_unique<QApplication>(argc, argv))
{
    previousPump_ = SetThreadMessagePump(this);
}

EventLoopHost::~EventLoopHost()
{
    SetThreadMessagePump(previousPump_);
}

void EventLoopHost::Pump()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
