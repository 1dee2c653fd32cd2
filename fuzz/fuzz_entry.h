// The entry points every fuzz target defines. libFuzzer calls them in the fuzz build; the normal
// build links the same target with replay_main.cpp, which feeds it every file of its corpus.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Optional one-time set-up; a target that needs none does not define it.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));
// Optional tear-down, called by the replay once every input ran (libFuzzer never calls it).
extern "C" void CorvaneFuzzReplayDone() __attribute__((weak));
