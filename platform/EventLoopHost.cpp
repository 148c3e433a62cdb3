/*
 * Owns the QApplication, created in the constructor and destroyed with the host.
 */
#include "EventLoopHost.h"

#include <QApplication>

EventLoopHost::EventLoopHost(int& argc, char** argv) : application_(std::make_unique<QApplication>(argc, argv)) {}

EventLoopHost::~EventLoopHost() = default;
