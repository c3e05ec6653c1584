/*
 * Thin wrappers over the Windows shell and process calls, passing plain integers and void pointers
 * so that callers never need windows.h.
 */
#include "live/win_process.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

namespace korvane::win {

bool is_user_an_admin() noexcept
{
    return IsUserAnAdmin() != FALSE;
}

std::intptr_t shell_execute_runas(const std::wstring& file, const std::wstring& parameters,
                                  const std::wstring& directory) noexcept
{
    // An empty directory goes in as null, which makes the shell use the current directory.
    const HINSTANCE result = ShellExecuteW(nullptr, L"runas", file.c_str(), parameters.c_str(),
                                           directory.empty() ? nullptr : directory.c_str(), SW_HIDE);
    return reinterpret_cast<std::intptr_t>(result);
}

void hide_window(void* startup_info, unsigned long* creation_flags) noexcept
{
    if (startup_info) {
        auto* info = static_cast<STARTUPINFOW*>(startup_info);
        // Windows reads wShowWindow only when this flag is set; or-ing keeps flags the caller
        // already put in.
        info->dwFlags |= STARTF_USESHOWWINDOW;
        info->wShowWindow = SW_HIDE;
    }
    if (creation_flags)
        *creation_flags |= CREATE_NO_WINDOW;
}

static_assert(NO_WINDOW == CREATE_NO_WINDOW, "creation flag value");

} // namespace korvane::win
