#pragma once
// veldup's exit statuses: few, fixed, one per cause, for scripts to test.

constexpr int kExitOk = 0;
// At least one target failed, was not found or refused, or did not start
// (no thread for it); the others ran to their end. Also an internal error,
// with its message.
constexpr int kExitSomeFailed = 1;
// Bad arguments, or more than one target without a confirmation.
constexpr int kExitUsage = 2;
constexpr int kExitFileRejected = 3;
constexpr int kExitNoTarget = 4;
constexpr int kExitPortUnavailable = 5;
// Ctrl-C (or SIGTERM), whatever had run by then.
constexpr int kExitInterrupted = 130;
