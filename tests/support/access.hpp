// Checks that a file is readable and writable by its owner only: mode 0600 on POSIX; on Windows
// a protected access list (nothing inherited) with one entry, full access for the current user.
// And the opposite for new files, that a test may show them kept from others all the same.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>
#else
#include <sys/stat.h>
#endif

namespace vesk::test {

#ifdef _WIN32

// The current user's SID as text ("S-1-5-21-…").
inline std::wstring current_user_sid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    std::wstring text;
    wchar_t* sid = nullptr;
    if (::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
        text = sid;
        ::LocalFree(sid);
    }
    ::CloseHandle(token);
    return text;
}

// The file's access list read back from its security descriptor, in SDDL ("D:P(A;;FA;;;S-…)").
inline std::wstring access_list(const std::filesystem::path& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &descriptor) != ERROR_SUCCESS)
        return {};
    wchar_t* sddl = nullptr;
    std::wstring text;
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                               &sddl, nullptr)) {
        text = sddl;
        ::LocalFree(sddl);
    }
    ::LocalFree(descriptor);
    return text;
}

// Every entry of the access list allows, none is inherited from the folder, and they name the
// current user (with full access) and at most the operating system itself (LocalSystem), which
// Windows does not keep out of any file. Nobody else: no Everyone, no Users, no Administrators.
inline ::testing::AssertionResult owner_only(const std::filesystem::path& path) {
    const std::wstring sid = current_user_sid();
    const std::wstring sddl = access_list(path);
    auto failure = [&](const char* what) {
        return ::testing::AssertionFailure() << what << " in the access list \"" << std::string(sddl.begin(), sddl.end())
                                             << "\" (current user " << std::string(sid.begin(), sid.end()) << ")";
    };
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    if (sid.empty() || ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                               nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return failure("no security descriptor");
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    bool user_has_all = false;
    if (!dacl) result = failure("no access list (everybody allowed)");
    for (DWORD i = 0; dacl && result && i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        ::GetAce(dacl, i, &raw);
        const auto* header = static_cast<const ACE_HEADER*>(raw);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            result = failure("an entry that is not an allowing one");
            break;
        }
        if (header->AceFlags & INHERITED_ACE) {
            result = failure("an inherited entry");
            break;
        }
        const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
        PSID trustee = const_cast<DWORD*>(&ace->SidStart);
        wchar_t* text = nullptr;
        std::wstring name;
        if (::ConvertSidToStringSidW(trustee, &text)) {
            name = text;
            ::LocalFree(text);
        }
        if (name == sid) {
            user_has_all = (ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
        } else if (!::IsWellKnownSid(trustee, WinLocalSystemSid)) {
            result = failure("somebody else");
        }
    }
    if (result && !user_has_all) result = failure("no full access for the current user");
    ::LocalFree(descriptor);
    return result;
}

// Lets everybody ("WD", the world) into the files made in `folder` from now on, through the
// access list they inherit from it; false when it cannot be set.
class NewFilesOpenToAll {
public:
    explicit NewFilesOpenToAll(const std::filesystem::path& folder) {
        PSECURITY_DESCRIPTOR open_to_all = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1,
                                                                    &open_to_all, nullptr))
            return;
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        ::GetSecurityDescriptorDacl(open_to_all, &present, &dacl, &defaulted);
        std::wstring name = folder.wstring();
        set_ = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                                       nullptr) == ERROR_SUCCESS;
        ::LocalFree(open_to_all);
    }
    explicit operator bool() const { return set_; }

private:
    bool set_ = false;
};

// Everybody may read and write the file: its access list lets the world in.
inline bool open_to_everybody(const std::filesystem::path& path) {
    return access_list(path).find(L";;;WD)") != std::wstring::npos;
}

#else

// Lets everybody into the files this process makes, in `folder` and anywhere else, for as long
// as it lives: an umask of 0.
class NewFilesOpenToAll {
public:
    explicit NewFilesOpenToAll(const std::filesystem::path&) : saved_(::umask(0)) {}
    NewFilesOpenToAll(const NewFilesOpenToAll&) = delete;
    NewFilesOpenToAll& operator=(const NewFilesOpenToAll&) = delete;
    ~NewFilesOpenToAll() { ::umask(saved_); }
    explicit operator bool() const { return true; }

private:
    mode_t saved_;
};

// Everybody may read and write the file.
inline bool open_to_everybody(const std::filesystem::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0666) == 0666;
}

inline ::testing::AssertionResult owner_only(const std::filesystem::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return ::testing::AssertionFailure() << "cannot stat " << path;
    if ((st.st_mode & 07777) == 0600) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " has mode 0" << std::oct << (st.st_mode & 07777);
}

#endif

}  // namespace vesk::test
