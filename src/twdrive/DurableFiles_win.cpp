// What Windows guarantees, for a user without administrator rights:
//
// - A file's own bytes and metadata: FlushFileBuffers on its handle "writes
//   all the buffered information for a specified file to the device"
//   (FlushFileBuffers, Microsoft Learn). Every file the tool writes on the
//   drive is flushed before it is closed (DriveSync::close), since syncsInBatches
//   is false here.
// - A rename: MoveFileExW with MOVEFILE_WRITE_THROUGH is documented only for
//   a move made as a copy and a delete, which is "flushed to disk before the
//   function returns"; for a rename within a volume the flag promises
//   nothing. So the folders whose entries a rename or removal changed are
//   remembered, and syncFileSystem flushes each with FlushFileBuffers on a
//   handle to the folder. Windows does not document that flush for folders;
//   NTFS and FAT write the folder's entries with it, and where the system
//   refuses a folder handle for writing (a folder the user may not change)
//   it is skipped.
// - Not available: flushing a whole volume ("the caller must have
//   administrative privileges"), which would also cover the file system's
//   own allocation tables at one stroke.
// - Removable drives are set to "quick removal" by default, in which
//   Windows does not hold their writes back in its own cache at all; the
//   flushes above matter for drives set to "better performance". Whether
//   the stick itself keeps a write in its controller's cache after Windows
//   flushed it is the stick's; neither Windows nor Wine can tell.
//
// Wine carries these calls out on the host's file system; what reaches a
// real FAT32 stick under Windows cannot be shown under Wine.
#include "DurableFiles.h"

#include "HeldFiles.h"

#include <Poco/Exception.h>
#include <Poco/UnicodeConverter.h>

#include <windows.h>

#include <mutex>
#include <set>
#include <string>

namespace tw::util::DurableFiles {

namespace {

std::wstring widePath(const std::string& path)
{
    std::wstring wide;
    Poco::UnicodeConverter::toUTF16(path, wide);
    return wide;
}

[[noreturn]] void throwSystemError(const std::string& what, DWORD error)
{
    const std::string text = "system error " + std::to_string(error);
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        throw Poco::FileNotFoundException(what, text);
    // Another program has the file open without sharing its deletion (a
    // scanner, the indexer), or a deletion of it is still pending; Windows
    // answers access denied for both, as for a file the user may not change.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        throw FileHeldException(what, text);
    case ERROR_WRITE_PROTECT:
        throw Poco::FileAccessDeniedException(what, text);
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        throw Poco::FileExistsException(what, text);
    default:
        throw Poco::FileException(what, text);
    }
}

/// The folders whose entries changed since the last syncFileSystem. The
/// installation changes them from its one worker thread; the lock keeps a
/// check or a second updater from tearing the set.
class ChangedFolders
{
public:
    void add(const std::string& path)
    {
        std::wstring folder = widePath(path);
        const auto separator = folder.find_last_of(L"\\/");
        folder = separator == std::wstring::npos ? L"." : folder.substr(0, separator == 0 ? 1 : separator);
        std::lock_guard<std::mutex> lock(mutex);
        folders.insert(folder);
    }

    std::set<std::wstring> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::set<std::wstring> taken;
        taken.swap(folders);
        return taken;
    }

private:
    std::mutex mutex;
    std::set<std::wstring> folders;
};

ChangedFolders& changedFolders()
{
    static ChangedFolders instance;
    return instance;
}

/// Flushes a folder's entries where the system gives a handle that may;
/// throws only when the device itself fails (a stick pulled out).
void flushFolder(const std::wstring& folder)
{
    HANDLE handle = CreateFileW(folder.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return; // not ours to flush, or removed since
        std::string name;
        Poco::UnicodeConverter::toUTF8(folder, name);
        throwSystemError("sync of " + name, error);
    }
    const BOOL flushed = FlushFileBuffers(handle);
    const DWORD error = GetLastError();
    CloseHandle(handle);
    // A file system that does not flush folders says so; that is the
    // system's limit, not a failure of the drive.
    if (!flushed && error != ERROR_INVALID_FUNCTION && error != ERROR_ACCESS_DENIED && error != ERROR_NOT_SUPPORTED) {
        std::string name;
        Poco::UnicodeConverter::toUTF8(folder, name);
        throwSystemError("sync of " + name, error);
    }
}

bool isFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace

Renamed renameOver(const std::string& from, const std::string& to)
{
    Renamed renamed = Renamed::Done;
    HeldFiles::retryWhileHeld([&] {
        // Without MOVEFILE_COPY_ALLOWED the move stays a rename and fails
        // between volumes instead of copying.
        if (MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return;
        const DWORD error = GetLastError();
        if (error != ERROR_NOT_SAME_DEVICE)
            throwSystemError(from + " -> " + to, error);
        renamed = Renamed::OtherFileSystem;
    });
    if (renamed == Renamed::Done) {
        changedFolders().add(from);
        changedFolders().add(to);
    }
    return renamed;
}

void remove(const std::string& path)
{
    const std::wstring wide = widePath(path);
    HeldFiles::retryWhileHeld([&] {
        if (isFolder(wide)) {
            if (RemoveDirectoryW(wide.c_str()))
                return;
            const DWORD error = GetLastError();
            // The folder's files were just removed; one that another program
            // still had open stays until it lets go, and the folder with it.
            if (error == ERROR_DIR_NOT_EMPTY)
                throw FileHeldException(path, "system error " + std::to_string(error));
            throwSystemError(path, error);
        }
        if (!DeleteFileW(wide.c_str()))
            throwSystemError(path, GetLastError());
    });
    changedFolders().add(path);
}

bool linkFile(const std::string& existing, const std::string& newName)
{
    bool linked = true;
    HeldFiles::retryWhileHeld([&] {
        if (CreateHardLinkW(widePath(newName).c_str(), widePath(existing).c_str(), nullptr))
            return;
        switch (const DWORD error = GetLastError()) {
        case ERROR_INVALID_FUNCTION: // FAT and exFAT, which have no links
        case ERROR_NOT_SUPPORTED:
        case ERROR_NOT_SAME_DEVICE:
        case ERROR_TOO_MANY_LINKS:
            linked = false;
            return;
        default:
            throwSystemError(existing + " -> " + newName, error);
        }
    });
    if (linked)
        changedFolders().add(newName);
    return linked;
}

bool isSameFile(const std::string& a, const std::string& b)
{
    // Opened for their attributes only, beside any program that holds them.
    auto identity = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
        HANDLE file = CreateFileW(widePath(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        const BOOL read = GetFileInformationByHandle(file, &info);
        CloseHandle(file);
        return read != FALSE;
    };
    BY_HANDLE_FILE_INFORMATION aInfo{};
    BY_HANDLE_FILE_INFORMATION bInfo{};
    return identity(a, aInfo) && identity(b, bInfo) && aInfo.dwVolumeSerialNumber == bInfo.dwVolumeSerialNumber &&
           aInfo.nFileIndexHigh == bInfo.nFileIndexHigh && aInfo.nFileIndexLow == bInfo.nFileIndexLow;
}

bool syncsInBatches()
{
    return false;
}

void syncFileSystem(const std::string&)
{
    for (const std::wstring& folder : changedFolders().take())
        flushFolder(folder);
}

} // namespace tw::util::DurableFiles
