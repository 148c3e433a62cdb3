#pragma once
// veldup's commands, from the arguments to the exit status.

int RunVeldup(int argc, const char* const* argv);
