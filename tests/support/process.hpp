// Runs the vesk-miner binary as a real process and captures its streams and exit status.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::test {

struct RunResult {
    int status = -1;  // exit status, or -1 when killed by a signal (POSIX)
    std::string out;
    std::string err;
};

#ifdef _WIN32

// UTF-8 text as UTF-16 for the wide Windows calls.
inline std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// One argument quoted for the command line so that CommandLineToArgvW (and the C runtime) give it
// back unchanged: inside quotes, backslashes are literal except before a quote.
inline void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

// Runs `binary` with `args` (UTF-8) in `cwd` (the current folder when empty), standard input
// from NUL, standard output and error through pipes read side by side.
inline RunResult run_process(const std::string& binary, const std::vector<std::string>& args,
                             const std::filesystem::path& cwd = {}) {
    std::wstring program = widen(binary);
    for (auto& c : program)
        if (c == L'/') c = L'\\';
    std::wstring line;
    append_quoted(line, program);
    for (const auto& a : args) {
        line += L' ';
        append_quoted(line, widen(a));
    }

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    if (!::CreatePipe(&out_read, &out_write, &inherit, 0) || !::CreatePipe(&err_read, &err_write, &inherit, 0))
        throw std::runtime_error("CreatePipe failed");
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                   0, nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_in;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION info{};
    const std::wstring folder = cwd.empty() ? std::wstring() : cwd.wstring();
    const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                          nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &info);
    ::CloseHandle(out_write);
    ::CloseHandle(err_write);
    if (null_in != INVALID_HANDLE_VALUE) ::CloseHandle(null_in);
    if (!started) {
        ::CloseHandle(out_read);
        ::CloseHandle(err_read);
        throw std::runtime_error("CreateProcessW failed for " + binary + ": " + std::to_string(::GetLastError()));
    }

    auto drain = [](HANDLE pipe, std::string& into) {
        char buf[65536];
        DWORD got = 0;
        while (::ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) into.append(buf, got);
        ::CloseHandle(pipe);
    };
    RunResult result;
    std::thread err_reader(drain, err_read, std::ref(result.err));
    drain(out_read, result.out);
    err_reader.join();
    ::WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(info.hProcess, &code);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    result.status = static_cast<int>(code);
    return result;
}

#else

// Runs `binary` with `args` in `cwd` (the current folder when empty), standard input closed.
inline RunResult run_process(const std::string& binary, const std::vector<std::string>& args,
                             const std::filesystem::path& cwd = {}) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(binary.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    RunResult result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return result;
}

#endif

// The file name of the binary this build produced ("vesk-miner", or "vesk-miner.exe" on Windows):
// the program name its usage lines show.
inline const std::string MINER_NAME = std::filesystem::path(VESK_MINER_BINARY).filename().string();

// Where the tests run under emulation (cmake/qemu-launcher says so), how the emulator is started;
// null when they run natively.
inline const char* emulator() { return std::getenv("VESK_EMULATOR"); }
// Skips a test that emulation cannot carry, saying why.
#define VESK_SKIP_WHERE_EMULATED(why) \
    if (::vesk::test::emulator()) GTEST_SKIP() << "under qemu's user-mode emulation " << why
// A process limit set from outside binds qemu itself, not the program it runs.
inline constexpr const char* LIMITS_BIND_QEMU = "a process limit binds qemu itself, not the program";
// The skip reason of the tests that need a system call filter (seccomp) they cannot install.
inline const char* no_filter_reason() {
    return emulator() ? "under qemu's user-mode emulation no system call filter (seccomp) can be installed"
                      : "no system call filter (seccomp) can be installed here";
}

// Runs the vesk-miner binary that this build produced.
inline RunResult run_miner(const std::vector<std::string>& args, const std::filesystem::path& cwd = {}) {
    return run_process(VESK_MINER_BINARY, args, cwd);
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto p = std::filesystem::temp_directory_path() / ("vesk-test-" + std::to_string(rd()));
            if (std::filesystem::create_directory(p)) {
                path_ = p;
                return;
            }
        }
        throw std::runtime_error("cannot create a temporary folder");
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace vesk::test
