/*
 * Turns a socket error from binding the local port into operator text: the port number, then
 * advice or the system's own wording.
 */
#include "PortMessage.h"

#include "Protocol.h"

#include "DatagramSocket.h"

std::string PortUnavailableMessage(int socketError)
{
    std::string text = "Cannot use UDP port " + std::to_string(kLocalPort) + ": ";
    if (DatagramSocket::IsAddressInUse(socketError))
        return text + "another program is using it. Close that program and try again.";
    return text + DatagramSocket::ErrorText(socketError);
}
