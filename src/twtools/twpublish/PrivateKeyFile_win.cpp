#include "PrivateKeyFile.h"

#include <Poco/Exception.h>
#include <Poco/UnicodeConverter.h>

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tw::publish::PrivateKeyFile {

namespace {

std::string systemError()
{
    return "system error " + std::to_string(GetLastError());
}

/// A security descriptor whose protected DACL lets the user running the
/// program alone at the file. Protected, because the folder's inherited
/// entries (Users may read in many places) would otherwise let others read
/// the key.
class OwnerOnly
{
public:
    explicit OwnerOnly(const std::string& path)
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            throw Poco::CreateFileException(path, "the user cannot be told: " + systemError());
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> user(size);
        const BOOL known = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
        CloseHandle(token);
        LPWSTR sid = nullptr;
        if (!known || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid))
            throw Poco::CreateFileException(path, "the user cannot be told: " + systemError());
        // Full access for that user, nothing inherited, no one else.
        const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
        LocalFree(sid);
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                  nullptr))
            throw Poco::CreateFileException(path, "no owner-only access list: " + systemError());
        attributes.nLength = sizeof(attributes);
        attributes.lpSecurityDescriptor = descriptor;
        attributes.bInheritHandle = FALSE;
    }

    ~OwnerOnly() { LocalFree(descriptor); }

    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;

    SECURITY_ATTRIBUTES* get() { return &attributes; }

private:
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{};
};

bool writeAll(HANDLE file, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 0x40000000));
        if (!WriteFile(file, text.data() + done, piece, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return FlushFileBuffers(file) != 0;
}

} // namespace

void create(const std::string& path, const std::string& text)
{
    std::wstring wide;
    Poco::UnicodeConverter::toUTF16(path, wide);
    OwnerOnly ownerOnly(path);
    // CREATE_NEW: an existing file, or a link planted at the name, is
    // refused rather than written through; the access list comes with the
    // creation, so the key is never open to others, not even for a moment.
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, ownerOnly.get(), CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
            throw Poco::FileExistsException(path, "a key file is never replaced");
        throw Poco::CreateFileException(path, systemError());
    }
    const bool written = writeAll(file, text);
    const std::string error = systemError();
    const bool closed = CloseHandle(file) != 0;
    if (!written || !closed) {
        DeleteFileW(wide.c_str());
        throw Poco::WriteFileException(path, error);
    }
}

} // namespace tw::publish::PrivateKeyFile
