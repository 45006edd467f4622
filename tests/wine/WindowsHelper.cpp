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
//   twwinhelper disallow PEM        adds the certificate to the Disallowed
//   twwinhelper allow PEM           store, or takes it out again
//   twwinhelper manifest EXE        prints the program's manifest (resource
//                                   1 of type RT_MANIFEST), read as Windows
//                                   reads it
//   twwinhelper verify-signature EXE
//                                   asks WinVerifyTrust about the file's
//                                   Authenticode signature, and the
//                                   Authenticode policy about its signer's
//                                   chain; prints both answers (0x00000000:
//                                   trusted) and exits 0 only when both trust it
//   twwinhelper short-path PATH     prints PATH in its 8.3 short form
//
// Under any other file name (copied as attrib.exe, say) it stands in for a
// system program: it only leaves NAME.ran beside itself, so a test sees
// that it was started.
#include <windows.h>

#include <shellapi.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>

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

int putInStore(const std::wstring& pemFile, const wchar_t* storeName, bool add)
{
    const std::vector<BYTE> der = certificateOf(pemFile);
    if (der.empty())
        return fail("reading " + utf8(pemFile));
    // The user's own registry store, not the view that adds the machine's.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, storeName);
    if (store == nullptr)
        return fail("opening the " + utf8(storeName) + " store");
    BOOL done = FALSE;
    if (add) {
        done = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    } else if (const CERT_CONTEXT* wanted =
                   CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()))) {
        // The store's own copy: Wine's system stores keep a context that
        // adding returns, and deleting that one leaves the stored copy.
        done = TRUE;
        while (const CERT_CONTEXT* found =
                   CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr))
            done = CertDeleteCertificateFromStore(found) && done; // frees found
        CertFreeCertificateContext(wanted);
        // Wine's registry stores write a deletion out only when asked to.
        CertControlStore(store, CERT_STORE_CTRL_COMMIT_FORCE_FLAG, CERT_STORE_CTRL_COMMIT, nullptr);
    }
    CertCloseStore(store, 0);
    return done ? 0 : fail(add ? "adding the certificate" : "removing the certificate");
}

int printManifest(const std::wstring& file)
{
    HMODULE program = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (program == nullptr)
        return fail("loading " + utf8(file));
    HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    HGLOBAL loaded = found != nullptr ? LoadResource(program, found) : nullptr;
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr) {
        FreeLibrary(program);
        return fail("finding resource 1 of type RT_MANIFEST");
    }
    say(std::string(static_cast<const char*>(bytes), SizeofResource(program, found)));
    FreeLibrary(program);
    return 0;
}

/// What Explorer and SmartScreen ask before a downloaded program runs:
/// the generic Authenticode policy, no window, no revocation lookup (the
/// tests' authority publishes no list).
int verifySignature(const std::wstring& file)
{
    WINTRUST_FILE_INFO fileInfo;
    ZeroMemory(&fileInfo, sizeof(fileInfo));
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = file.c_str();
    WINTRUST_DATA data;
    ZeroMemory(&data, sizeof(data));
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    // WINTRUST_ACTION_GENERIC_VERIFY_V2, spelled out: mingw's headers
    // declare it without defining it.
    GUID action = {0xaac56b, 0xcd44, 0x11d0, {0x8c, 0xc2, 0x00, 0xc0, 0x4f, 0xc2, 0x95, 0xee}};
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // The Authenticode policy of the signer's chain, which WinVerifyTrust
    // applies on Windows; asked on its own too, since Wine's WinVerifyTrust
    // leaves the answer out (docs/testing.md, the windows stage).
    DWORD policyError = static_cast<DWORD>(TRUST_E_NOSIGNATURE);
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer = provider != nullptr ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    if (signer != nullptr && signer->pChainContext != nullptr) {
        CERT_CHAIN_POLICY_PARA policy;
        ZeroMemory(&policy, sizeof(policy));
        policy.cbSize = sizeof(policy);
        CERT_CHAIN_POLICY_STATUS policyStatus;
        ZeroMemory(&policyStatus, sizeof(policyStatus));
        policyStatus.cbSize = sizeof(policyStatus);
        if (CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, signer->pChainContext, &policy,
                                             &policyStatus))
            policyError = policyStatus.dwError;
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    char text[64];
    std::snprintf(text, sizeof(text), "0x%08lx chain 0x%08lx\n", static_cast<unsigned long>(status),
                  static_cast<unsigned long>(policyError));
    say(text);
    return status == ERROR_SUCCESS && policyError == ERROR_SUCCESS ? 0 : 1;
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
        return putInStore(args[2], L"ROOT", command == L"trust");
    if ((command == L"disallow" || command == L"allow") && count == 3)
        return putInStore(args[2], L"Disallowed", command == L"disallow");
    if (command == L"manifest" && count == 3)
        return printManifest(args[2]);
    if (command == L"verify-signature" && count == 3)
        return verifySignature(args[2]);
    if (command == L"short-path" && count == 3)
        return shortPath(args[2]);
    say("usage: twwinhelper hold FILE SIGNALS | trust PEM | distrust PEM | disallow PEM | allow PEM"
        " | manifest EXE | verify-signature EXE | short-path PATH\n");
    return 2;
}
