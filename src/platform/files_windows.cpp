#include "platform/files.hpp"
#include "platform/files_system.hpp"
#include "platform/windows_common.hpp"

#include <sddl.h>

#include <algorithm>
#include <cwchar>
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

// The security attributes a new file is created with: for detail::Access::owner_only a security
// descriptor that grants the current user, and nobody else, full access; otherwise none, so that
// the file takes the folder's inherited access.
class CreationAccess {
public:
    explicit CreationAccess(detail::Access access) {
        if (access != detail::Access::owner_only) return;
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
    CreationAccess(const CreationAccess&) = delete;
    CreationAccess& operator=(const CreationAccess&) = delete;
    ~CreationAccess() {
        if (descriptor_) ::LocalFree(descriptor_);
    }
    // Null (the folder's inherited access) when none is asked for or it could not be built.
    SECURITY_ATTRIBUTES* attributes() {
        if (!descriptor_) return nullptr;
        attributes_ = {sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
        return &attributes_;
    }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// Windows error `code` as an error code, with the ways of saying "already exists" as the
// portable file_exists.
std::error_code win32_error(DWORD code) {
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return std::make_error_code(std::errc::file_exists);
    return {static_cast<int>(code), win32_category()};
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

std::expected<FileReader, std::error_code> detail::open_regular(const std::filesystem::path& path,
                                                              void (*between)(const std::filesystem::path&)) {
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
    if (between) between(path);
    auto reader = FileReader::open(path);
    if (reader && ::GetFileType(reinterpret_cast<HANDLE>(ReaderAccess::handle(*reader))) != FILE_TYPE_DISK)
        return std::unexpected(not_regular_file());
    return reader;
}

void FileReader::close() noexcept {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

std::expected<std::size_t, std::error_code> detail::read_some(std::intptr_t handle, std::span<std::uint8_t> into) {
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle), into.data(), chunk, &got, nullptr)) {
        if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;  // the writing end of a pipe closed
        return std::unexpected(last_error());
    }
    return got;
}

namespace {
std::int64_t ticks(const LARGE_INTEGER& t) { return t.QuadPart; }

std::optional<FileState> handle_state(HANDLE h) {
    if (::GetFileType(h) != FILE_TYPE_DISK) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandle(h, &info) ||
        !::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
        return std::nullopt;
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return std::nullopt;
    return FileState{{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow},
                     (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow, ticks(basic.LastWriteTime),
                     ticks(basic.ChangeTime)};
}
}  // namespace

std::optional<FileState> detail::state_of(std::intptr_t handle) { return handle_state(reinterpret_cast<HANDLE>(handle)); }

std::optional<FileState> detail::state_at(const std::filesystem::path& path) {
    Handle h(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) return std::nullopt;
    return handle_state(h.get());
}

bool detail::being_written(std::intptr_t handle) {
    // A second open of the file that does not share writing fails while a handle with write
    // access is open on it.
    HANDLE again = ::ReOpenFile(reinterpret_cast<HANDLE>(handle), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, 0);
    if (again != INVALID_HANDLE_VALUE) {
        ::CloseHandle(again);
        return false;
    }
    return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

bool names_open_descriptor(const std::filesystem::path&) { return false; }

std::expected<FileReader, std::error_code> detail::open_aside(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_error());
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        return std::unexpected(not_regular_file());
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    FileReader reader = ReaderAccess::adopt(reinterpret_cast<std::intptr_t>(h));
    if (!handle_state(h)) return std::unexpected(not_regular_file());
    return reader;
}

// ---- names and identity --------------------------------------------------------------------

bool path_exists(const std::filesystem::path& path) {
    // A device name is no file, whatever the system says of it: the writers' refusal is what
    // a caller that goes on to write will report.
    if (refused_name(path.filename().native())) return false;
    // Reads the entry itself: a link that leads nowhere still exists.
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<FileId> file_id(const std::filesystem::path& path) {
    Handle h(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!h.valid() || !::GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
    return FileId{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// ---- writing: the steps files.cpp puts together -----------------------------------------------

namespace detail {

namespace {
HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
}  // namespace

OpenFile::~OpenFile() {
    if (handle_ != -1) ::CloseHandle(native(handle_));
}

std::expected<void, std::error_code> OpenFile::write(std::span<const std::uint8_t> bytes) {
    return write_all(native(handle_), bytes);
}

std::expected<void, std::error_code> OpenFile::sync() {
    if (!::FlushFileBuffers(native(handle_))) return std::unexpected(last_error());
    return {};
}

std::expected<void, std::error_code> OpenFile::close() {
    if (!::CloseHandle(native(std::exchange(handle_, -1)))) return std::unexpected(last_error());
    return {};
}

std::expected<void, std::error_code> OpenFile::truncate() {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(native(handle_), start, nullptr, FILE_BEGIN) || !::SetEndOfFile(native(handle_)))
        return std::unexpected(last_error());
    return {};
}

bool is_permission_error(const std::error_code& ec) {
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
           (ec.category() == win32_category() && ec.value() == ERROR_ACCESS_DENIED);
}

std::expected<void, std::error_code> check_name(const std::filesystem::path& path) {
    if (refused_name(path.filename().native())) return std::unexpected(device_name_error());
    return {};
}

std::expected<Kind, std::error_code> inspect(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    // Devices (NUL, CON, a serial port) and pipes, by a handle without access to the data.
    Handle probe(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr));
    if (probe.valid() && ::GetFileType(probe.get()) != FILE_TYPE_DISK) return Kind::other;
    // A disk or a volume (\\.\PhysicalDrive0, \\.\C:) opens as a disk but has no file attributes.
    if (probe.valid() && !exists) return Kind::block;
    return exists ? Kind::regular : Kind::missing;
}

std::expected<void, std::error_code> check_may_write(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        return std::unexpected(std::error_code(ERROR_ACCESS_DENIED, win32_category()));
    return {};
}

std::expected<void, std::error_code> check_may_replace(const std::filesystem::path& path) {
    return check_may_write(path);
}

std::expected<OpenFile, std::error_code> create_exclusive(const std::filesystem::path& path, Access access) {
    CreationAccess security(access);
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(win32_error(::GetLastError()));
    return OpenFile(reinterpret_cast<std::intptr_t>(h));
}

std::expected<OpenFile, std::error_code> create_temporary_file(const std::filesystem::path& path, Access access) {
    // Held by its open handle with write access: hold_leftover's open without sharing fails while
    // it lives. Shared for reading: once moved, the complete file is there to be read by
    // others (a run racing for the same name) before the handle closes.
    CreationAccess security(access);
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             security.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(win32_error(::GetLastError()));
    return OpenFile(reinterpret_cast<std::intptr_t>(h));
}

// The access list is given at creation; a replaced file's own is not carried over.
std::expected<void, std::error_code> set_access(OpenFile&, Access, const std::filesystem::path&) { return {}; }

std::expected<OpenFile, std::error_code> open_existing(const std::filesystem::path& path, Kind kind) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             kind == Kind::regular ? TRUNCATE_EXISTING : OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    return OpenFile(reinterpret_cast<std::intptr_t>(h));
}

std::expected<OpenFile, std::error_code> open_for_rewrite(const std::filesystem::path& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    OpenFile file(reinterpret_cast<std::intptr_t>(h));
    if (::GetFileType(h) != FILE_TYPE_DISK) return std::unexpected(not_regular_file());
    return file;
}

std::expected<FileReader, std::error_code> reader_of(OpenFile& file) {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), native(file.handle()), ::GetCurrentProcess(), &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        return std::unexpected(last_error());
    return ReaderAccess::adopt(reinterpret_cast<std::intptr_t>(copy));
}

// Windows has no exchange of two names in one step.
std::expected<void, std::error_code> exchange(const std::filesystem::path&, const std::filesystem::path&) {
    return std::unexpected(std::make_error_code(std::errc::not_supported));
}

bool names(OpenFile& file, const std::filesystem::path& path) {
    BY_HANDLE_FILE_INFORMATION held{}, named{};
    Handle h(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return h.valid() && ::GetFileInformationByHandle(native(file.handle()), &held) &&
           ::GetFileInformationByHandle(h.get(), &named) && held.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
           held.nFileIndexHigh == named.nFileIndexHigh && held.nFileIndexLow == named.nFileIndexLow;
}

std::expected<OpenFile, std::error_code> hold_leftover(const std::filesystem::path& path) {
    // A writer keeps its file open with write access, so this open without sharing fails while it
    // lives.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_error());
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        return std::unexpected(not_regular_file());
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    return OpenFile(reinterpret_cast<std::intptr_t>(h));
}

void remove_held(OpenFile& held, const std::filesystem::path&) noexcept {
    // The handle is the file itself: it goes when the handle closes.
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (::SetFileInformationByHandle(native(held.handle()), FileDispositionInfo, &disposition, sizeof disposition))
        (void)held.close();
}

namespace {
// A file that is open elsewhere cannot be moved: when it is held only for a moment (by another run
// that has just moved it into place or is reading it, by a virus scanner), the move is tried again
// for about a second before the error is given.
std::expected<void, std::error_code> move_file(const std::filesystem::path& from, const std::filesystem::path& to,
                                               DWORD flags) {
    for (int attempt = 1;; ++attempt) {
        if (::MoveFileExW(from.c_str(), to.c_str(), flags | MOVEFILE_WRITE_THROUGH)) return {};
        const DWORD code = ::GetLastError();
        if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt == 20)
            return std::unexpected(win32_error(code));
        ::Sleep(50);
    }
}
}  // namespace

std::expected<void, std::error_code> move_without_replacing(const std::filesystem::path& from,
                                                            const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when anything has appeared at the path.
    return move_file(from, to, 0);
}

std::expected<void, std::error_code> move_replacing(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
    return move_file(from, to, MOVEFILE_REPLACE_EXISTING);
}

// MOVEFILE_WRITE_THROUGH has made the move durable.
void sync_folder(const std::filesystem::path&) {}

void remove_file(const std::filesystem::path& path) noexcept { ::DeleteFileW(path.c_str()); }

namespace {
// Where the folder takes no new file (its access list refuses it), the hold is a mutex named after
// the folder's identity, its volume and file index, which the system releases with the process
// too: a batch that only keeps what is there still runs.
std::expected<std::intptr_t, std::error_code> hold_by_name(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder.empty() ? std::filesystem::path(".") : folder;
    Handle dir(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!dir.valid() || !::GetFileInformationByHandle(dir.get(), &info)) return std::unexpected(last_error());
    wchar_t name[80];
    ::swprintf(name, sizeof name / sizeof name[0], L"Local\\vesk-batch-%08lx-%08lx%08lx", info.dwVolumeSerialNumber,
               info.nFileIndexHigh, info.nFileIndexLow);
    HANDLE mutex = ::CreateMutexW(nullptr, TRUE, name);
    if (!mutex) return std::unexpected(last_error());
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return std::unexpected(held_elsewhere());
    }
    return reinterpret_cast<std::intptr_t>(mutex);
}
}  // namespace

std::expected<std::intptr_t, std::error_code> hold_folder(const std::filesystem::path& folder) {
    // A file of its own, open without sharing: another hold's open fails for as long as it is open,
    // and the system removes it when its handle closes, at the end of the process however it ends.
    // It is created new, no link followed; what is there already is taken over only when it is an
    // empty regular file that nobody holds (left by a hold whose removal failed), never removed.
    const std::filesystem::path path = (folder.empty() ? std::filesystem::path(".") : folder) / HOLD_FILE_NAME;
    constexpr DWORD ACCESS = GENERIC_READ | GENERIC_WRITE | DELETE;
    constexpr DWORD FLAGS = FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h = ::CreateFileW(path.c_str(), ACCESS, 0, nullptr, CREATE_NEW, FLAGS, nullptr);
    if (h != INVALID_HANDLE_VALUE) return reinterpret_cast<std::intptr_t>(h);
    DWORD code = ::GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            return std::unexpected(foreign_hold_file());
        // Opened without its removal at the close first, so that a file with content is left as it is.
        Handle existing(::CreateFileW(path.c_str(), ACCESS, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!existing.valid()) {
            code = ::GetLastError();
            if (code == ERROR_SHARING_VIOLATION) return std::unexpected(held_elsewhere());
            return std::unexpected(std::error_code(static_cast<int>(code), win32_category()));
        }
        const auto state = handle_state(existing.get());
        if (!state || state->size != 0) return std::unexpected(foreign_hold_file());
        FILE_DISPOSITION_INFO disposition{TRUE};
        if (!::SetFileInformationByHandle(existing.get(), FileDispositionInfo, &disposition, sizeof disposition))
            return std::unexpected(last_error());
        return reinterpret_cast<std::intptr_t>(existing.release());
    }
    if (code == ERROR_SHARING_VIOLATION) return std::unexpected(held_elsewhere());
    if (code == ERROR_ACCESS_DENIED) return hold_by_name(folder);
    return std::unexpected(std::error_code(static_cast<int>(code), win32_category()));
}

void release_folder(std::intptr_t handle) noexcept { ::CloseHandle(native(handle)); }

}  // namespace detail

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
