#pragma once
// The waits of the link dispatch the calling thread's waiting messages between
// polls. A thread with an event loop installs what dispatches them; a thread
// without one (a headless session) installs what it needs to hear, or nothing.

class MessagePump {
public:
    virtual void Pump() = 0;

protected:
    ~MessagePump() = default;
};

// Dispatches every message already waiting for the calling thread (socket
// notifications, timer ticks, paints, input), never waiting for more.
void PumpWaitingMessages();

// Installs `pump` for the calling thread (null: nothing to dispatch) and
// returns the one it replaced.
MessagePump* SetThreadMessagePump(MessagePump* pump);
