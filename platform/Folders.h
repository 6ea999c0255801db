#pragma once
// Where the system finds its own files: the folders Windows derived from the module handles, and
// the fixed system places it kept settings in.

#include <string>

namespace platform {

// The path of the running program's executable file (/proc/self/exe); empty when unknown.
std::string ProgramFile();

// The folder of the running program, "beside the calling program"; empty when unknown.
std::string ProgramFolder();

// The folder of the shared library (or program) that holds this code. The platform layer is
// compiled into each deliverable with hidden symbols, so every library finds its own folder.
std::string ModuleFolder();

// The project's configuration folder: $XDG_CONFIG_HOME/qv-fingerprint, or
// ~/.config/qv-fingerprint when XDG_CONFIG_HOME is unset or not an absolute path.
// Nothing is created here.
std::string ConfigFolder();

// The project's data folder, where fixed drive folders of the system (trace files) get their
// defaults: $XDG_DATA_HOME/qv-fingerprint, or ~/.local/share/qv-fingerprint when XDG_DATA_HOME is
// unset or not an absolute path. Nothing is created here.
std::string DataFolder();

}  // namespace platform
