// The local machine as the stand-in describes it to the application: its displays and main
// display, whether it runs under Wayland, its keyboard input sources, privacy-mode
// implementations, hardware decodings, file clipboard and whether it can hide the wallpaper. Set with the control command "local";
// "reset" brings back the defaults.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace cvcore {

// Applies the fields of a "local" command (each one given replaces that fact) and answers the
// facts now in force, or {"ok": false, "error": ...} without changing anything.
nlohmann::json localMachineCommand(const nlohmann::json &command);
void resetLocalMachine();
// Whether the desktop runs under Wayland, when a command said so.
std::optional<bool> localMachineWayland();

}  // namespace cvcore
