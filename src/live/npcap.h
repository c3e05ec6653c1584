#pragma once

#include <QString>

#include <optional>

namespace korvane {

// Whether the Npcap capture driver is present; always true outside Windows.
bool npcap_installed();
// The Windows check itself, over the given system and programs folders.
bool npcap_installed_in(const QString& system_root, const QString& program_files);

// An Npcap installer placed beside the program: the resource folder first, then the
// program folder; in each "npcap*.exe", "npcap/npcap*.exe", "vendor/npcap*.exe".
std::optional<QString> npcap_installer_path();

} // namespace korvane
