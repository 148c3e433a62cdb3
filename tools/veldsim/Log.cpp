/*
 * Formats timestamped event lines and writes each one to a descriptor that Open picks: none,
 * standard error, or a truncated file that the Log then owns and closes. Each line goes out in a
 * single write() call, and it is resent only from where a short write stopped.
 */
#include "Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace veldsim {

Log::~Log()
{
    if (ownsFd_)
        close(fd_);
}

bool Log::Open(const std::string& path)
{
    if (path.empty())
        return true;
    if (path == "-") {
        fd_ = STDERR_FILENO;
        return true;
    }
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    ownsFd_ = fd_ >= 0;
    return fd_ >= 0;
}

void Log::Write(const char* format, ...)
{
    if (fd_ < 0)
        return;
    char line[1024];
    auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count();
    int used = std::snprintf(line, sizeof line, "%lld.%03lld ", static_cast<long long>(micros / 1000),
                             static_cast<long long>(micros % 1000));
    va_list arguments;
    va_start(arguments, format);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): va_start is just above
    int more = std::vsnprintf(line + used, sizeof line - used - 1, format, arguments);
    va_end(arguments);
    // vsnprintf reports the length it wanted, not what fit, so the count is capped at 1022 bytes
    // to leave room for the newline; if formatting fails, the line keeps only the timestamp.
    used = more < 0 ? used : std::min<int>(used + more, sizeof line - 2);
    line[used++] = '\n';
    for (int done = 0; done < used;) {
        ssize_t n = ::write(fd_, line + done, used - done);
        if (n <= 0)
            return;
        done += static_cast<int>(n);
    }
}

} // namespace veldsim
