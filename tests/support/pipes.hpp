// A pipe for the tests with a writer at its far end, on a thread of its own: a FIFO in a folder on
// POSIX, a named pipe of this process on Windows.
#pragma once

#include <filesystem>
#include <future>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#endif

namespace vesk::test {

// Writes `bytes` into the pipe once it is opened for reading, and keeps its end open after them
// until released (or dropped), as a writer that has more to say later does. The bytes must fit
// the pipe's buffer, so that no write waits for the reader.
class PipeLeftOpen {
public:
    PipeLeftOpen(const std::filesystem::path& folder, const std::string& name, std::string bytes) {
#ifdef _WIN32
        (void)folder;
        path_ = L"\\\\.\\pipe\\vesk-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::filesystem::path(name).wstring();
        HANDLE server = ::CreateNamedPipeW(path_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16,
                                           0, 0, nullptr);
        if (server == INVALID_HANDLE_VALUE) return;
        writer_ = std::async(std::launch::async, [this, server, bytes = std::move(bytes)] {
            if (::ConnectNamedPipe(server, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED) {
                DWORD written = 0;
                ::WriteFile(server, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
            }
            released_.get_future().wait();
            ::CloseHandle(server);
        });
#else
        path_ = folder / name;
        if (::mkfifo(path_.c_str(), 0600) != 0) return;
        writer_ = std::async(std::launch::async, [this, bytes = std::move(bytes)] {
            std::ofstream out(path_, std::ios::binary);  // waits for a reader
            out << bytes << std::flush;
            released_.get_future().wait();
        });
#endif
        made_ = true;
    }
    PipeLeftOpen(const PipeLeftOpen&) = delete;
    PipeLeftOpen& operator=(const PipeLeftOpen&) = delete;
    ~PipeLeftOpen() { release(); }

    const std::filesystem::path& path() const { return path_; }
    explicit operator bool() const { return made_; }

    // Lets the writer close its end. A writer still waiting for a reader is given one first, kept
    // open until the writer has ended (a reader gone first would leave it writing into nothing).
    void release() {
        if (!made_) return;
        made_ = false;
        released_.set_value();
#ifdef _WIN32
        HANDLE reader = ::CreateFileW(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        writer_.get();
        if (reader != INVALID_HANDLE_VALUE) ::CloseHandle(reader);
#else
        const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer_.get();
        if (reader >= 0) ::close(reader);
#endif
    }

private:
    std::filesystem::path path_;
    bool made_ = false;
    std::promise<void> released_;
    std::future<void> writer_;
};

}  // namespace vesk::test
