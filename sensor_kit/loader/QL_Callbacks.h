#pragma once
// The callbacks through which an upgrade tells its front end what happens; any may be null.

namespace kpt_loader {

using StepCallback = void (*)(int step);
// 400 (0, total): a progress range of total steps starts; 401 (0, 0): one step done.
using ProgressCallback = void (*)(int code, int a, int b);
// 0 goes on; any other value stops the upgrade with that value.
using QuestionCallback = int (*)(int code, const char* text);
using MessageCallback = void (*)(int message, const char* a, const char* b, const char* c, int error);

}  // namespace kpt_loader
