#pragma once

// The few Windows services the collectors need, in plain C++ over the Windows headers.
// Only the Windows build compiles and links win_process.cpp; elsewhere these are named
// solely inside branches the compiler discards.

#include <cstdint>
#include <string>

namespace korvane::win {

// CREATE_NO_WINDOW: tools and the directly started client get no console window.
inline constexpr unsigned long NO_WINDOW = 0x08000000UL;

// Whether this program runs elevated; a failure of the question counts as no.
bool is_user_an_admin() noexcept;

// ShellExecuteW with the verb "runas" and SW_HIDE: the system asks the user through its
// elevation prompt. Above 32 means the shell accepted.
std::intptr_t shell_execute_runas(const std::wstring& file, const std::wstring& parameters,
                                  const std::wstring& directory) noexcept;

// Fills a STARTUPINFOW and the creation flags of a process about to be created so that
// its window stays hidden (STARTF_USESHOWWINDOW with SW_HIDE, CREATE_NO_WINDOW).
void hide_window(void* startup_info, unsigned long* creation_flags) noexcept;

} // namespace korvane::win
