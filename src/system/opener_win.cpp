#include "base/wide_text_win.h"
#include "system/opener.h"

#include <string>
#include <windows.h>

// The shell's and COM's declarations need the base declarations before them.
#include <objbase.h>
#include <shellapi.h>

namespace qb::system {

namespace {

// ShellExecuteW reports a failure as a small number of its own rather than a system error code;
// some of the numbers mean something else as system codes (31 is "a device attached to the
// system is not functioning" there), so they get their own texts here.
std::string shell_execute_failure(INT_PTR code)
{
    switch (code) {
    case 0:
    case SE_ERR_OOM:
        return "The system is out of memory or resources";
    case ERROR_FILE_NOT_FOUND:
        return "The specified file was not found";
    case ERROR_PATH_NOT_FOUND:
        return "The specified path was not found";
    case ERROR_BAD_FORMAT:
        return "The handler is not a valid program";
    case SE_ERR_ACCESSDENIED:
        return "Access is denied";
    case SE_ERR_ASSOCINCOMPLETE:
        return "The file name association is incomplete or invalid";
    case SE_ERR_DDEBUSY:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDETIMEOUT:
        return "The handler did not answer the request";
    case SE_ERR_DLLNOTFOUND:
        return "A library the handler needs was not found";
    case SE_ERR_NOASSOC:
        return "No application is associated with this address";
    case SE_ERR_SHARE:
        return "A sharing violation occurred";
    default:
        return "The address could not be opened (shell error " + std::to_string(code) + ")";
    }
}

} // namespace

Result<void> open_uri(std::string_view uri)
{
    // The shell's handlers may be COM objects, which need COM on the calling thread; a thread
    // that already has it in another mode keeps that.
    HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    std::wstring address = base::windows::utf16_of(uri);
    auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com))
        ::CoUninitialize();
    if (result > 32)
        return {};
    return fail(shell_execute_failure(result));
}

} // namespace qb::system
