// twwinhelper: what other Windows programs do beside the tool, for the
// end-to-end tests under Wine, each through the Windows calls a real
// program would make.
//
//   twwinhelper hold FILE SIGNALS   opens FILE as a scanner does, without
//                                   sharing its deletion, writes SIGNALS\held,
//                                   and lets go once SIGNALS\release exists
//                                   (or after two minutes)
//   twwinhelper trust PEM           adds the certificate to the ROOT store,
//   twwinhelper distrust PEM        or takes it out again
//   twwinhelper short-path PATH     prints PATH in its 8.3 short form
//
// Under any other file name (copied as attrib.exe, say) it stands in for a
// system program: it only leaves NAME.ran beside itself, so a test sees
// that it was started.
#include <windows.h>

#include <shellapi.h>
#include <wincrypt.h>

#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& wide)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), text.data(), size, nullptr,
                        nullptr);
    return text;
}

void say(const std::string& text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

int fail(const std::string& what)
{
    say(what + " failed: system error " + std::to_string(GetLastError()) + "\n");
    return 1;
}

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool touch(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

int hold(const std::wstring& file, const std::wstring& signals)
{
    // Read and write shared, as a scanner shares them; deletion and
    // renaming not, which is what keeps the tool's renames out.
    HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE)
        return fail("opening " + utf8(file));
    if (!touch(signals + L"\\held"))
        return fail("signalling");
    for (int waited = 0; waited < 120000 && !exists(signals + L"\\release"); waited += 20)
        Sleep(20);
    CloseHandle(held);
    return 0;
}

std::vector<BYTE> certificateOf(const std::wstring& pemFile)
{
    HANDLE file = CreateFileW(pemFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string pem(GetFileSize(file, nullptr), '\0');
    DWORD read = 0;
    ReadFile(file, pem.data(), static_cast<DWORD>(pem.size()), &read, nullptr);
    CloseHandle(file);
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.c_str(), read, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
        return {};
    std::vector<BYTE> der(size);
    CryptStringToBinaryA(pem.c_str(), read, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr);
    return der;
}

int trust(const std::wstring& pemFile, bool add)
{
    const std::vector<BYTE> der = certificateOf(pemFile);
    if (der.empty())
        return fail("reading " + utf8(pemFile));
    HCERTSTORE root = CertOpenSystemStoreW(0, L"ROOT");
    if (root == nullptr)
        return fail("opening the ROOT store");
    const CERT_CONTEXT* added = nullptr;
    BOOL done = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                 CERT_STORE_ADD_REPLACE_EXISTING, &added);
    if (done && !add)
        done = CertDeleteCertificateFromStore(added); // frees it
    else if (added != nullptr)
        CertFreeCertificateContext(added);
    CertCloseStore(root, 0);
    return done ? 0 : fail(add ? "adding the authority" : "removing the authority");
}

int shortPath(const std::wstring& path)
{
    std::wstring shortened(32768, L'\0');
    const DWORD length = GetShortPathNameW(path.c_str(), shortened.data(), static_cast<DWORD>(shortened.size()));
    if (length == 0 || length >= shortened.size())
        return fail("shortening " + utf8(path));
    shortened.resize(length);
    say(utf8(shortened) + "\n");
    return 0;
}

int standIn(const std::wstring& self)
{
    return touch(self + L".ran") ? 0 : 1;
}

} // namespace

int main()
{
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    std::wstring self(MAX_PATH, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    const std::wstring name = self.substr(self.find_last_of(L"\\/") + 1);
    if (lstrcmpiW(name.c_str(), L"twwinhelper.exe") != 0)
        return standIn(self);
    const std::wstring command = count > 1 ? args[1] : L"";
    if (command == L"hold" && count == 4)
        return hold(args[2], args[3]);
    if ((command == L"trust" || command == L"distrust") && count == 3)
        return trust(args[2], command == L"trust");
    if (command == L"short-path" && count == 3)
        return shortPath(args[2]);
    say("usage: twwinhelper hold FILE SIGNALS | trust PEM | distrust PEM | short-path PATH\n");
    return 2;
}
