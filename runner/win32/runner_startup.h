// The Win32 runner's start-up, from binding the core to the end of the message loop: the core
// settles the arguments, one main window per application name, the console and COM, the engine
// project, and the one top-level window of the process. Returns the process's exit code.
#pragma once

#include <string>
#include <vector>

#include "deep_link_dispatch.h"
#include "engine_host.h"

namespace cvrunner::win32 {

// The engine's project files, relative to the runner's folder, with the given entry arguments.
EngineProject engineProject(std::vector<std::string> entrypointArguments);

// Runs the runner with the process's wide command line; start-up failures are written to
// standard output as one line.
int runRunner(const wchar_t *commandLine, EngineLibrary &engine, DeepLinkDispatch &deepLinks);

}  // namespace cvrunner::win32
