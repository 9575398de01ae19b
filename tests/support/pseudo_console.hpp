// A program run on a pseudo console of its own, as Windows gives a console program started from
// Explorer a console window of its own: the test reads the screen (UTF-8 text with control
// sequences) and types into the console. Windows only; needs Windows 10 1809's headers, which the
// test suites ask for (_WIN32_WINNT).
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/process.hpp"

namespace vesk::test {

// UTF-16 text from the wide Windows calls as UTF-8.
inline std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                        nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

class PseudoConsoleRun {
public:
    // Starts `program` with `args` on a new pseudo console of `columns_rows`; started()
    // tells whether it could.
    PseudoConsoleRun(const std::string& program, const std::vector<std::string>& args, COORD columns_rows = {200, 50}) {
        if (!::CreatePipe(&in_read_, &in_write_, nullptr, 0) || !::CreatePipe(&out_read_, &out_write_, nullptr, 0))
            return;
        if (FAILED(::CreatePseudoConsole(columns_rows, in_read_, out_write_, 0, &console_))) {
            console_ = nullptr;
            return;
        }
        // The screen is read all along: a console whose output pipe fills up stops.
        reader_ = std::thread([this] {
            char buf[4096];
            DWORD n = 0;
            while (::ReadFile(out_read_, buf, sizeof buf, &n, nullptr) && n > 0) {
                std::lock_guard lock(mutex_);
                screen_.append(buf, n);
            }
        });
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributes_storage_.resize(size);
        auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_storage_.data());
        if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return;
        ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console_, sizeof console_,
                                    nullptr, nullptr);
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;  // none of this process's own streams
        startup.lpAttributeList = attributes;
        const std::wstring wide_program = widen(program);
        std::wstring line;
        append_quoted(line, wide_program);
        for (const std::string& arg : args) {
            line += L' ';
            append_quoted(line, widen(arg));
        }
        started_ = ::CreateProcessW(wide_program.c_str(), line.data(), nullptr, nullptr, FALSE,
                                    EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo, &info_);
        ::DeleteProcThreadAttributeList(attributes);
    }
    PseudoConsoleRun(const PseudoConsoleRun&) = delete;
    PseudoConsoleRun& operator=(const PseudoConsoleRun&) = delete;

    ~PseudoConsoleRun() {
        if (started_) {
            if (::WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) ::TerminateProcess(info_.hProcess, 255);
            ::CloseHandle(info_.hThread);
            ::CloseHandle(info_.hProcess);
        }
        if (leave_open_) {
            if (reader_.joinable()) reader_.detach();
            return;
        }
        close_console();
        if (out_read_) ::CloseHandle(out_read_);
    }

    bool has_console() const { return console_ != nullptr; }
    bool started() const { return started_; }

    // Whether the program is still running after `limit`.
    bool still_running_after(std::chrono::milliseconds limit) {
        return ::WaitForSingleObject(info_.hProcess, static_cast<DWORD>(limit.count())) == WAIT_TIMEOUT;
    }
    // Types `keys` into the console ("\r" is Enter).
    void type(std::string_view keys) {
        DWORD written = 0;
        ::WriteFile(in_write_, keys.data(), static_cast<DWORD>(keys.size()), &written, nullptr);
    }
    // The exit status once the program ends within `limit`, else -1.
    int exit_status(std::chrono::milliseconds limit) {
        if (::WaitForSingleObject(info_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return -1;
        DWORD status = 0;
        ::GetExitCodeProcess(info_.hProcess, &status);
        return static_cast<int>(status);
    }
    // What the console has shown so far, waiting up to `limit` for `text` to appear.
    std::string screen_with(std::string_view text, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (screen_.find(text) != std::string::npos || std::chrono::steady_clock::now() >= end) return screen_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Leaves the console open when this ends (wine's console host, once it has had input, keeps
    // ClosePseudoConsole waiting); the test process's end closes it.
    void leave_open() { leave_open_ = true; }

    // Closes the console and returns all it showed. Some consoles (wine's) send the screen only
    // when they close.
    std::string close_and_read() {
        if (started_ && ::WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) ::TerminateProcess(info_.hProcess, 255);
        close_console();
        std::lock_guard lock(mutex_);
        return screen_;
    }

private:
    void close_console() {
        if (console_) ::ClosePseudoConsole(console_);
        console_ = nullptr;
        for (HANDLE* h : {&in_read_, &in_write_, &out_write_}) {
            if (*h) ::CloseHandle(*h);
            *h = nullptr;
        }
        if (reader_.joinable()) reader_.join();
    }

    HANDLE in_read_ = nullptr, in_write_ = nullptr, out_read_ = nullptr, out_write_ = nullptr;
    HPCON console_ = nullptr;
    std::vector<std::uint8_t> attributes_storage_;
    PROCESS_INFORMATION info_{};
    bool started_ = false;
    bool leave_open_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::string screen_;
};

}  // namespace vesk::test

#endif  // _WIN32
