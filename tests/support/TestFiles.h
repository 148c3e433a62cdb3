#pragma once
// Files of a test: a temporary folder removed with it, reading a whole file,
// and a working directory that is put back.

#include <filesystem>
#include <string>
#include <string_view>

class TempFolder {
public:
    // A new folder under $TMPDIR (or /tmp) whose name starts with `prefix`;
    // throws std::runtime_error when it cannot be made.
    explicit TempFolder(std::string_view prefix = "vz-test");
    // Removes the folder and everything in it.
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // Writes `content`, bytes as they are, to `name` in the folder; its path.
    std::string Write(const std::string& name, std::string_view content) const;

private:
    std::filesystem::path path_;
};

// The whole file, bytes as they are; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Changes the process's working directory until it goes.
class ScopedWorkingDirectory {
public:
    // Throws std::filesystem::filesystem_error when `directory` cannot be entered.
    explicit ScopedWorkingDirectory(const std::filesystem::path& directory);
    ~ScopedWorkingDirectory();
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};
