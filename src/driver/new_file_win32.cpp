#include "driver/new_file_win32.hpp"

#include "driver/disk.hpp"
#include "driver/wide_names_win32.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

namespace qormml::win32 {

NewFile::~NewFile()
{
    if (!file_.valid() || committed_) {
        return;
    }
    if (!marked_) {
        marked_ = mark_for_removal(true);
    }
    file_ = Handle(); // closed, and so removed where marked
    if (!marked_) {
        DeleteFileW(wide::long_form(path_).c_str());
    }
}

int NewFile::make(const std::wstring& folder)
{
    // The right to give the file another owner is asked for first, and
    // done without where the folder grants no such right.
    constexpr DWORD access = GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC;
    std::random_device random;
    int error = EEXIST;
    for (int attempt = 0; attempt < disk::new_name_attempts; ++attempt) {
        const std::wstring path = folder + wide::from_utf8(disk::new_file_name(random));
        const std::wstring name = wide::long_form(path);
        for (const DWORD asked : {access | WRITE_OWNER, access}) {
            file_ = Handle(CreateFileW(name.c_str(), asked, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
            if (file_.valid() || GetLastError() != ERROR_ACCESS_DENIED) {
                break;
            }
        }
        if (file_.valid()) {
            path_ = path;
            marked_ = mark_for_removal(true);
            FileId id;
            if (const DWORD failure = identify(file_.get(), id); failure != 0) {
                return errno_of(failure);
            }
            shown_attributes_ = id.attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN);
            return 0;
        }
        // A name being removed by another process refuses access: as
        // taken, the next name is tried.
        const DWORD refusal = GetLastError();
        error = errno_of(refusal);
        if (error != EEXIST && refusal != ERROR_ACCESS_DENIED) {
            return error;
        }
    }
    return error;
}

int NewFile::write(std::string_view text)
{
    return write_all(file_.get(), text);
}

int NewFile::take(const KeptAttributes& kept)
{
    taken_ = true;
    return give_kept(file_.get(), kept);
}

int NewFile::commit(const std::wstring& path, bool replace)
{
    if (!taken_) {
        if (const int error = set_attributes(file_.get(), shown_attributes_); error != 0) {
            return error;
        }
        taken_ = true;
    }
    if (marked_ && !mark_for_removal(false)) {
        return errno_of(GetLastError());
    }
    marked_ = false;
    // Renamed through its handle: the file that takes the name is the one
    // written, whatever happened at its own name meanwhile.
    const std::wstring name = wide::system_form(path);
    std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + (name.size() + 1) * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data()); // NOLINT: a record ending in a name of any length
    rename->ReplaceIfExists = static_cast<BOOLEAN>(replace);
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    const auto attempt = [&] {
        return SetFileInformationByHandle(file_.get(), FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != 0;
    };
    if (replace ? while_shared_retry(attempt, move_tries) : attempt()) {
        committed_ = true;
        return 0;
    }
    const DWORD error = GetLastError();
    marked_ = mark_for_removal(true);
    return errno_of(error);
}

bool NewFile::mark_for_removal(bool remove) noexcept
{
    FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(remove)};
    return SetFileInformationByHandle(file_.get(), FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

} // namespace qormml::win32
