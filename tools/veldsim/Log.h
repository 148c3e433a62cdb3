#pragma once
// The event log: one line per event, written with one write() each so a
// reader sees every line that precedes what the device sent.

#include <chrono>
#include <string>

namespace veldsim {

class Log {
public:
    Log() = default;
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // "" logs nothing, "-" logs to standard error. Returns false if the file cannot be opened.
    bool Open(const std::string& path);
    bool Enabled() const { return fd_ >= 0; }

    // Writes "<ms since start> " and the formatted text as one line.
    void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    int fd_ = -1;
    bool ownsFd_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace veldsim
