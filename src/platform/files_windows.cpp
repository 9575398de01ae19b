#include "platform/files.hpp"
#include "platform/windows_common.hpp"

#include <sddl.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <utility>

namespace vesk::platform {

using detail::device_name_error;
using detail::Handle;
using detail::is_device_name;
using detail::last_error;
using detail::win32_category;
using detail::write_all;

namespace {

// A name that Windows takes for a device is refused, whichever folder it is in: the bytes would
// go to the device and no file would exist. NUL alone (without an extension) is let through, as
// the usual way to discard what a program writes.
bool refused_name(std::wstring_view name) {
    while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.remove_suffix(1);
    return is_device_name(name) && !detail::equals_ascii_upper(name, L"NUL");
}

std::expected<void, std::error_code> check_file_name(const std::filesystem::path& path) {
    if (refused_name(path.filename().native())) return std::unexpected(device_name_error());
    return {};
}

// A security descriptor that grants the current user, and nobody else, full access.
class OwnerOnly {
public:
    OwnerOnly() {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::string buffer(size, '\0');
        wchar_t* sid = nullptr;
        if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
            ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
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
        attributes_ = {sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
        return &attributes_;
    }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// Follows symbolic links from `path` to the path they finally name, which need not exist.
std::expected<std::filesystem::path, std::error_code> resolve_links(std::filesystem::path path) {
    for (int hops = 0;; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
        if (hops >= 40) return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
        std::filesystem::path target = std::filesystem::read_symlink(path, ec);
        if (ec) return std::unexpected(ec);
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
}

constexpr std::size_t TEMP_DIGITS = 12;

// "." + the target's name + ".tmp-": what every temporary name of `target` starts with.
std::wstring temp_prefix(const std::filesystem::path& target) {
    std::wstring prefix = L".";
    prefix += target.filename().native();
    prefix += L".tmp-";
    return prefix;
}

std::filesystem::path temp_sibling(const std::filesystem::path& target) {
    std::random_device noise;
    static constexpr wchar_t digits[] = L"0123456789abcdef";
    std::wstring name = temp_prefix(target);
    for (int i = 0; i < 3; ++i) {
        auto r = noise();
        for (int d = 0; d < 4; ++d, r >>= 4) name += digits[r & 0x0f];
    }
    return target.parent_path() / name;
}

bool is_temp_name(std::wstring_view name, std::wstring_view prefix) {
    if (name.size() != prefix.size() + TEMP_DIGITS || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); });
}

// Removes the temporary files of `target` that no writer holds open: those of runs that ended
// before they could move them into place. A writer keeps its temporary open with write access,
// so opening it here with no sharing fails while it lives.
// Failures change nothing and are not reported.
void remove_stale_temporaries(const std::filesystem::path& target) {
    const std::filesystem::path folder = target.parent_path().empty() ? L"." : target.parent_path();
    const std::wstring prefix = temp_prefix(target);
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((folder / (prefix + L"*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (!is_temp_name(found.cFileName, prefix) || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        HANDLE h = ::CreateFileW((folder / found.cFileName).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

// A new temporary file beside `target`, held open (and so kept from clean-up) by the handle;
// it can still be moved into place while open. Shared for reading: once moved, the complete
// file is there to be read by others (a run racing for the same name) before the handle closes.
// Fails with the error of creating it.
std::expected<std::pair<Handle, std::filesystem::path>, std::error_code> create_temporary(
    const std::filesystem::path& target, SECURITY_ATTRIBUTES* access) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path temp = temp_sibling(target);
        Handle h(::CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, access, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (h.valid()) return std::pair{std::move(h), std::move(temp)};
        if (::GetLastError() != ERROR_FILE_EXISTS) return std::unexpected(last_error());
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// Writes and flushes; the handle stays open.
std::expected<void, std::error_code> write_flushed(const Handle& h, std::span<const std::uint8_t> content) {
    if (auto w = write_all(h.get(), content); !w) return w;
    if (!::FlushFileBuffers(h.get())) return std::unexpected(last_error());
    return {};
}

// Creates `path` exclusively and writes it directly: where no temporary file can be made beside
// it (a name too long for the suffix).
std::expected<void, std::error_code> create_directly(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> content,
                                                     SECURITY_ATTRIBUTES* access) {
    Handle h(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, access, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
            return std::unexpected(std::make_error_code(std::errc::file_exists));
        return std::unexpected(std::error_code(static_cast<int>(code), win32_category()));
    }
    auto done = write_flushed(h, content);
    if (done) done = h.close();
    if (!done) ::DeleteFileW(path.c_str());
    return done;
}

// Truncates and writes an existing file, pipe or device where it is.
std::expected<void, std::error_code> write_in_place(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> content, bool flush) {
    Handle h(::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           flush ? TRUNCATE_EXISTING : OPEN_EXISTING, 0, nullptr));
    if (!h.valid()) return std::unexpected(last_error());
    if (auto done = flush ? write_flushed(h, content) : write_all(h.get(), content); !done) return done;
    return h.close();
}

}  // namespace

// ---- reading -------------------------------------------------------------------------------

std::expected<FileReader, std::error_code> FileReader::open(const std::filesystem::path& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    return FileReader(reinterpret_cast<std::intptr_t>(h));
}

std::expected<FileReader, std::error_code> FileReader::open_regular(const std::filesystem::path& path) {
    // The kind through a handle without access to the data, as for a device no read is sent
    // through it; then again from the handle opened for reading, should the name have been
    // given to something else in between.
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    {
        Handle probe(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
        if (probe.valid() && ::GetFileType(probe.get()) != FILE_TYPE_DISK) return std::unexpected(not_regular_file());
    }
    auto reader = open(path);
    if (reader && ::GetFileType(reinterpret_cast<HANDLE>(reader->handle_)) != FILE_TYPE_DISK)
        return std::unexpected(not_regular_file());
    return reader;
}

void FileReader::close() noexcept {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

std::expected<void, std::error_code> FileReader::read_up_to(std::vector<std::uint8_t>& out, std::size_t size) {
    // The buffer grows with what arrives, so a large `size` costs nothing unless the bytes come.
    constexpr std::size_t CHUNK = 64 * 1024;
    std::size_t used = out.size();
    while (used < size) {
        if (out.size() == used) out.resize(std::min(size, std::max(used * 2, used + CHUNK)));
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(out.size() - used, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), out.data() + used, chunk, &got, nullptr)) {
            if (::GetLastError() == ERROR_BROKEN_PIPE) break;  // the writing end of a pipe closed
            const std::error_code error = last_error();
            out.resize(used);
            return std::unexpected(error);
        }
        if (got == 0) break;
        used += got;
    }
    out.resize(used);
    return {};
}

// ---- names and identity --------------------------------------------------------------------

bool path_exists(const std::filesystem::path& path) {
    // A device name is no file, whatever the system says of it: the writers' refusal is what
    // a caller that goes on to write will report.
    if (refused_name(path.filename().native())) return false;
    // Reads the entry itself: a link that leads nowhere still exists.
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto identify = [](const std::filesystem::path& p, BY_HANDLE_FILE_INFORMATION& info) {
        Handle h(::CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return h.valid() && ::GetFileInformationByHandle(h.get(), &info);
    };
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    return identify(a, ia) && identify(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

// ---- writing -------------------------------------------------------------------------------

std::expected<void, std::error_code> create_new_file(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> content) {
    if (auto named = check_file_name(path); !named) return named;
    // Refuse early what is there already; the move below refuses it again should it appear.
    if (path_exists(path)) return std::unexpected(std::make_error_code(std::errc::file_exists));
    remove_stale_temporaries(path);
    OwnerOnly access;
    auto temp = create_temporary(path, access.attributes());
    if (!temp) return create_directly(path, content, access.attributes());
    auto& [h, temp_path] = *temp;
    auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
        ::DeleteFileW(temp_path.c_str());
        return std::unexpected(ec);
    };
    if (auto done = write_flushed(h, content); !done) return fail(done.error());
    // Without MOVEFILE_REPLACE_EXISTING the move fails when anything has appeared at the path.
    if (!::MoveFileExW(temp_path.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
            return fail(std::make_error_code(std::errc::file_exists));
        return fail(std::error_code(static_cast<int>(code), win32_category()));
    }
    return {};
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> content) {
    if (auto named = check_file_name(path); !named) return named;
    auto resolved = resolve_links(path);
    if (!resolved) return std::unexpected(resolved.error());
    const std::filesystem::path& target = *resolved;
    if (auto named = check_file_name(target); !named) return named;

    DWORD attributes = ::GetFileAttributesW(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    {
        // Devices (NUL, CON, a serial port) and pipes cannot be renamed over: write in place.
        Handle probe(::CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
        if (probe.valid() && ::GetFileType(probe.get()) != FILE_TYPE_DISK) {
            (void)probe.close();
            return write_in_place(target, content, false);
        }
    }
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY))
        return std::unexpected(std::error_code(ERROR_ACCESS_DENIED, win32_category()));

    remove_stale_temporaries(target);
    auto temp = create_temporary(target, nullptr);
    if (!temp) {
        // No temporary file beside it (a folder the user may not write, a name too long for the
        // suffix): the file is written where it is, as a plain write would.
        return exists ? write_in_place(target, content, true) : create_directly(target, content, nullptr);
    }
    auto& [h, temp_path] = *temp;
    auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
        ::DeleteFileW(temp_path.c_str());
        return std::unexpected(ec);
    };
    if (auto done = write_flushed(h, content); !done) return fail(done.error());
    // The handle stays open until the new content is in place. A file that is open elsewhere
    // cannot be replaced: when the target is held only for a moment (by another run that has
    // just moved the same file into place or is reading it, by a virus scanner), the move is
    // tried again for about a second before the error is given.
    for (int attempt = 1;; ++attempt) {
        if (::MoveFileExW(temp_path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return {};
        const DWORD code = ::GetLastError();
        if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt == 20)
            return fail(std::error_code(static_cast<int>(code), win32_category()));
        ::Sleep(50);
    }
}

std::expected<void, std::error_code> create_directories(const std::filesystem::path& path) {
    // No folder can be made under a device name, NUL included; the check names the reason.
    for (const auto& component : path.relative_path())
        if (is_device_name(component.native())) return std::unexpected(device_name_error());
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(ec);
    if (!std::filesystem::is_directory(path, ec)) {
        if (ec) return std::unexpected(ec);
        return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    }
    return {};
}

}  // namespace vesk::platform
