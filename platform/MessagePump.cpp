/*
 * Runs Qt's processEvents once, dispatching pending events without blocking.
 */
#include "MessagePump.h"

#include <QCoreApplication>

void PumpWaitingMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
