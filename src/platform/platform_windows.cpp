/*
 * Carries out file, console, random and large-memory requests through Win32 calls, turning
 * failures into std::error_code values where the caller can act on them. Text is UTF-8 on the
 * caller's side and UTF-16 on the system's, so arguments, paths and messages are converted at the
 * border. Both file writers end in finish_file, which writes, flushes and closes; replace_file
 * does this on a temporary neighbour and then renames it over the target. Handle owns the file
 * handles opened here, and last_error has to run before another system call can overwrite the
 * thread's error value.
 */
#include "platform/args.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/random.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <sddl.h>
#include <shellapi.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace vesk::platform {

namespace {

// Win32 error codes with the system's own message text, in UTF-8 and without the final line
// break; conditions (std::errc comparisons) are those of the standard library's system category.
class Win32Category : public std::error_category {
public:
    const char* name() const noexcept override { return "win32"; }
    std::string message(int code) const override {
        wchar_t* text = nullptr;
        // The system allocates the buffer and stores its address in `text`, hence the cast of a
        // pointer to a pointer and the LocalFree below. Inserts such as %1 stay as they are,
        // because no arguments are supplied for them.
        DWORD len = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0,
                                     nullptr);
        std::string out;
        if (len > 0 && text) {
            // The first conversion only measures, the second fills. The length is passed
            // explicitly, so no terminator is counted in n.
            int n = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
            out.resize(static_cast<std::size_t>(n > 0 ? n : 0));
            if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), out.data(), n, nullptr, nullptr);
        }
        if (text) ::LocalFree(text);
        // System messages end in a full stop and a line break; both go, so that callers can place
        // the text inside a sentence of their own.
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
            out.pop_back();
        // A code without system text still gives something to print: 99999 would become "OS Error:
        // 99999".
        return out.empty() ? "OS Error: " + std::to_string(code) : out;
    }
    // Lets a Win32 code be compared with std::errc although its category is a custom one:
    // ERROR_FILE_NOT_FOUND matches no_such_file_or_directory.
    std::error_condition default_error_condition(int code) const noexcept override {
        return std::system_category().default_error_condition(code);
    }
};

// Error categories are compared by address, so every code must refer to this single object.
const std::error_category& win32_category() {
    static const Win32Category category;
    return category;
}

std::error_code last_error() { return {static_cast<int>(::GetLastError()), win32_category()}; }

// Sole owner of a Win32 handle. Both null and INVALID_HANDLE_VALUE count as empty, since system
// calls differ in which one they return on failure. Copying is disabled because two owners would
// close the same handle twice.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid()) ::CloseHandle(h_);
    }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    // Closes early so that the result can be reported, which the destructor cannot do. The member
    // is cleared first, so the destructor does not close again even when CloseHandle fails. Call
    // it only on a valid handle; it does not check.
    std::expected<void, std::error_code> close() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        if (!::CloseHandle(h)) return std::unexpected(last_error());
        return {};
    }

private:
    HANDLE h_;
};

std::expected<void, std::error_code> write_all(HANDLE h, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile takes a 32-bit count, so larger content goes out in pieces of at most 1 GiB:
        // 2.5 GiB is requested as 1, 1 and 0.5 GiB.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(h, bytes.data() + done, chunk, &written, nullptr)) return std::unexpected(last_error());
        // Advances by what was really written, so a short write continues at the first unwritten
        // byte.
        done += written;
    }
    return {};
}

// The order matters: the flush comes before the close, and replace_file renames only after both
// succeeded. When the write or flush fails, the handle stays open and its owner's destructor
// closes it.
std::expected<void, std::error_code> finish_file(Handle& h, std::span<const std::uint8_t> content) {
    if (auto w = write_all(h.get(), content); !w) return w;
    if (!::FlushFileBuffers(h.get())) return std::unexpected(last_error());
    return h.close();
}

// A security descriptor that grants the current user, and nobody else, full access.
class OwnerOnly {
public:
    // Each failing step simply leaves descriptor_ null, which attributes() passes on as a null
    // pointer.
    OwnerOnly() {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        // The call above has no buffer and serves only to learn the size. The SID read below
        // points into this buffer, so it must live until the SID has been converted to a string.
        std::string buffer(size, '\0');
        wchar_t* sid = nullptr;
        if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
            ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            // The P stops entries being inherited from the folder, and the single allow entry
            // gives full file access (FA) to the user's SID.
            std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
            ::LocalFree(sid);
            ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                                   nullptr);
        }
        ::CloseHandle(token);
    }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;
    ~OwnerOnly() {
        if (descriptor_) ::LocalFree(descriptor_);
    }
    // Null (the folder's inherited access) when the descriptor could not be built.
    SECURITY_ATTRIBUTES* attributes() {
        if (!descriptor_) return nullptr;
        // The pointer handed out refers to this member, so the OwnerOnly object must outlive the
        // call that uses it. FALSE keeps child processes from inheriting the handle.
        attributes_ = {sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
        return &attributes_;
    }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// Follows symbolic links from `path` to the path they finally name, which need not exist.
std::expected<std::filesystem::path, std::error_code> resolve_links(std::filesystem::path path) {
    // Follows at most 40 links; a 41st ends in an error, which also stops cycles. A path that does
    // not exist is not a symlink and is returned as it is.
    for (int hops = 0;; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
        if (hops >= 40) return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
        std::filesystem::path target = std::filesystem::read_symlink(path, ec);
        if (ec) return std::unexpected(ec);
        // A relative target counts from the folder holding the link: C:\a\link pointing to ..\b\x
        // gives C:\a\..\b\x.
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
}

// Stays in the target's folder, so the later rename does not cross volumes. For a.json the name is
// .a.json.tmp- followed by 12 hex digits.
std::filesystem::path temp_sibling(const std::filesystem::path& target) {
    std::random_device noise;
    static constexpr wchar_t digits[] = L"0123456789abcdef";
    std::wstring name = L".";
    name += target.filename().native();
    name += L".tmp-";
    for (int i = 0; i < 3; ++i) {
        // Uses the low 16 bits of each draw, lowest digit first: 0x1234abcd adds "dcba".
        auto r = noise();
        for (int d = 0; d < 4; ++d, r >>= 4) name += digits[r & 0x0f];
    }
    return target.parent_path() / name;
}

void write_console(DWORD which, std::string_view text) {
    HANDLE h = ::GetStdHandle(which);
    // A process may have no standard streams; the text is then dropped silently.
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    // Nothing sensible can be done when the console itself fails.
    (void)write_all(h, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace

// ---- random source -------------------------------------------------------------------------

void fill_random(std::span<std::uint8_t> out) {
    // libsodium draws from RtlGenRandom and aborts the process if it cannot.
    if (sodium_init() < 0) {
        // sodium_init returns 1 when the library is already set up, so repeated calls to
        // fill_random pass; only a negative result ends here.
        std::fputs("Error: OS Error: random source unavailable\n", stderr);
        std::exit(1);
    }
    randombytes_buf(out.data(), out.size());
}

// ---- large allocations ---------------------------------------------------------------------

void* allocate_large(std::size_t bytes) {
    // VirtualAlloc rejects a size of zero, so this case gets null, which free_large accepts.
    if (bytes == 0) return nullptr;
    // Large pages need a privilege that ordinary accounts lack; plain committed pages are used.
    void* p = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!p) throw AllocationFailure(bytes);
    return p;
}

std::optional<std::uint64_t> available_memory() {
    MEMORYSTATUSEX status{};
    // The call fails unless the structure's size is filled in beforehand.
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status)) return std::nullopt;
    // What can still be committed: physical memory and the page file together.
    return status.ullAvailPageFile;
}

// MEM_RELEASE requires a size of 0 and the exact address VirtualAlloc returned, so the size
// parameter is ignored and a pointer into the middle of a block will not do.
void free_large(void* p, std::size_t) noexcept {
    if (p) ::VirtualFree(p, 0, MEM_RELEASE);
}

// ---- files ---------------------------------------------------------------------------------

std::expected<std::vector<std::uint8_t>, std::error_code> read_file(const std::filesystem::path& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so it must be ruled out first, or a missing file
    // would pass for a directory.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    Handle h(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return std::unexpected(last_error());
    LARGE_INTEGER size{};
    bool regular = ::GetFileType(h.get()) == FILE_TYPE_DISK && ::GetFileSizeEx(h.get(), &size);
    // The extra byte leaves room for the read that reports the end: a 10-byte file gets 11 bytes,
    // the first read returns 10 and the second 0, without growing the buffer. Empty files and
    // streams of unknown length start at 65536.
    std::vector<std::uint8_t> content(regular && size.QuadPart > 0 ? static_cast<std::size_t>(size.QuadPart) + 1
                                                                   : std::size_t{65536});
    std::size_t used = 0;
    for (;;) {
        // Keeps at least one byte free, as a request for zero bytes would look like the end of the
        // file. Doubling also covers a file that grows while it is read.
        if (used == content.size()) content.resize(2 * content.size());
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - used, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(h.get(), content.data() + used, chunk, &got, nullptr)) {
            if (::GetLastError() == ERROR_BROKEN_PIPE) break;  // the writing end of a pipe closed
            return std::unexpected(last_error());
        }
        if (got == 0) break;
        used += got;
    }
    content.resize(used);
    return content;
}

// Any failure of the query answers false, not just a missing entry.
bool path_exists(const std::filesystem::path& path) {
    // Reads the entry itself: a link that leads nowhere still exists.
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::expected<void, std::error_code> create_new_file(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> content) {
    OwnerOnly access;
    // CREATE_NEW makes the existence test and the creation one step, so two callers cannot both
    // succeed. With the reparse flag, a link at `path` counts as an existing entry and is not
    // followed.
    Handle h(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, access.attributes(), CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) {
        DWORD code = ::GetLastError();
        // Mapped to the portable condition, so callers can test for std::errc::file_exists.
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
            return std::unexpected(std::make_error_code(std::errc::file_exists));
        return std::unexpected(std::error_code(static_cast<int>(code), win32_category()));
    }
    if (auto done = finish_file(h, content); !done) {
        ::DeleteFileW(path.c_str());
        return done;
    }
    return {};
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> content) {
    // Resolving first means that a link stays in place and the file it names is replaced.
    auto resolved = resolve_links(path);
    if (!resolved) return std::unexpected(resolved.error());
    const std::filesystem::path& target = *resolved;

    DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    {
        // Devices (NUL, CON, a serial port) and pipes cannot be renamed over: write in place.
        Handle probe(::CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
        if (probe.valid() && ::GetFileType(probe.get()) != FILE_TYPE_DISK) {
            (void)probe.close();
            // The probe is closed before this open, since some devices, such as serial ports,
            // allow one opening at a time.
            Handle h(::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
            if (!h.valid()) return std::unexpected(last_error());
            if (auto w = write_all(h.get(), content); !w) return w;
            return h.close();
        }
    }
    // Refused here, before any temporary file is created.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        return std::unexpected(std::error_code(ERROR_ACCESS_DENIED, win32_category()));

    std::filesystem::path temp;
    HANDLE raw = INVALID_HANDLE_VALUE;
    // Only a name already taken leads to another try; other errors return at once. After 16 taken
    // names the handle is still invalid and the check below the loop reports it.
    for (int attempt = 0; attempt < 16 && raw == INVALID_HANDLE_VALUE; ++attempt) {
        temp = temp_sibling(target);
        raw = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (raw == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) return std::unexpected(last_error());
    }
    if (raw == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    Handle h(raw);

    // Takes the code by value: last_error() is evaluated before the deletion runs, so DeleteFileW
    // cannot change what is reported.
    auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
        ::DeleteFileW(temp.c_str());
        return std::unexpected(ec);
    };
    if (auto done = finish_file(h, content); !done) return fail(done.error());
    // The target keeps its old content up to this rename. finish_file has already closed the
    // temporary file, which was opened without sharing and could not be renamed while open.
    if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(last_error());
    return {};
}

std::expected<void, std::error_code> create_directories(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(ec);
    // Checks the outcome separately, so that an existing entry of another kind is reported as
    // not_a_directory.
    if (!std::filesystem::is_directory(path, ec)) {
        if (ec) return std::unexpected(ec);
        return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    }
    return {};
}

// ---- console -------------------------------------------------------------------------------

std::vector<std::string> arguments(int, char**) {
    std::vector<std::string> out;
    int count = 0;
    // The parameters are ignored, because narrow argv uses the process code page and can lose
    // characters. Element 0 is the program name, as in argv; a failure gives an empty list.
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return out;
    for (int i = 0; i < count; ++i) {
        int len = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        // A length of -1 makes the count include the terminator: "é" gives 3, so the string holds
        // 2 bytes and the second call puts the zero in the string's own terminator slot. An
        // argument that fails to convert stays as an empty string, so positions do not shift.
        std::string arg(len > 0 ? static_cast<std::size_t>(len - 1) : 0, '\0');
        if (len > 1) ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), len, nullptr, nullptr);
        out.push_back(std::move(arg));
    }
    ::LocalFree(wide);
    return out;
}

std::filesystem::path path_from_argument(std::string_view argument) {
    // The char8_t type tells the path constructor that the bytes are UTF-8; plain char would be
    // read in the system's code page.
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(argument.data()), argument.size()));
}

std::string display_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

void init_console() {
    ::SetConsoleOutputCP(CP_UTF8);
    // Let the console interpret the progress line's control sequences, where it can.
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE h = ::GetStdHandle(which);
        DWORD mode = 0;
        // GetConsoleMode fails for files and pipes, so redirected streams are skipped. The modes
        // already set are kept.
        if (h && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode))
            ::SetConsoleMode(h, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

bool stderr_is_terminal() {
    HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // The file type alone is not enough, as NUL is a character device too; only a real console
    // also answers GetConsoleMode.
    return h && h != INVALID_HANDLE_VALUE && ::GetFileType(h) == FILE_TYPE_CHAR && ::GetConsoleMode(h, &mode);
}

void write_stdout(std::string_view text) { write_console(STD_OUTPUT_HANDLE, text); }

void write_stderr(std::string_view text) { write_console(STD_ERROR_HANDLE, text); }

}  // namespace vesk::platform
