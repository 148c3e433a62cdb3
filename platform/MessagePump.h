#pragma once

// Dispatches every message already waiting for the user-interface thread
// (socket notifications, timer ticks, paints, input), never waiting for more.
void PumpWaitingMessages();
