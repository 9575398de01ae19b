#include "platform/files.hpp"
#include "platform/windows_common.hpp"

#include <sddl.h>

#include <random>
#include <string>

namespace vesk::platform {

using detail::Handle;
using detail::last_error;
using detail::win32_category;
using detail::write_all;

namespace {

std::expected<void, std::error_code> finish_file(Handle& h, std::span<const std::uint8_t> content) {
    if (auto w = write_all(h.get(), content); !w) return w;
    if (!::FlushFileBuffers(h.get())) return std::unexpected(last_error());
    return h.close();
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

std::filesystem::path temp_sibling(const std::filesystem::path& target) {
    std::random_device noise;
    static constexpr wchar_t digits[] = L"0123456789abcdef";
    std::wstring name = L".";
    name += target.filename().native();
    name += L".tmp-";
    for (int i = 0; i < 3; ++i) {
        auto r = noise();
        for (int d = 0; d < 4; ++d, r >>= 4) name += digits[r & 0x0f];
    }
    return target.parent_path() / name;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::error_code> read_file(const std::filesystem::path& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    Handle h(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return std::unexpected(last_error());
    LARGE_INTEGER size{};
    bool regular = ::GetFileType(h.get()) == FILE_TYPE_DISK && ::GetFileSizeEx(h.get(), &size);
    std::vector<std::uint8_t> content(regular && size.QuadPart > 0 ? static_cast<std::size_t>(size.QuadPart) + 1
                                                                   : std::size_t{65536});
    std::size_t used = 0;
    for (;;) {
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

bool path_exists(const std::filesystem::path& path) {
    // Reads the entry itself: a link that leads nowhere still exists.
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::expected<void, std::error_code> create_new_file(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> content) {
    OwnerOnly access;
    Handle h(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, access.attributes(), CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) {
        DWORD code = ::GetLastError();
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
            Handle h(::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
            if (!h.valid()) return std::unexpected(last_error());
            if (auto w = write_all(h.get(), content); !w) return w;
            return h.close();
        }
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        return std::unexpected(std::error_code(ERROR_ACCESS_DENIED, win32_category()));

    std::filesystem::path temp;
    HANDLE raw = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 16 && raw == INVALID_HANDLE_VALUE; ++attempt) {
        temp = temp_sibling(target);
        raw = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (raw == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) return std::unexpected(last_error());
    }
    if (raw == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    Handle h(raw);

    auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
        ::DeleteFileW(temp.c_str());
        return std::unexpected(ec);
    };
    if (auto done = finish_file(h, content); !done) return fail(done.error());
    if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(last_error());
    return {};
}

std::expected<void, std::error_code> create_directories(const std::filesystem::path& path) {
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
