/*
 * Prints an early answer from StartChecks and exits with its status; otherwise starts the
 * application through AfxWinMain.
 */
#include "StartChecks.h"
#include "VIDudezozApp.h"

#include <cstdio>
#include <cstdlib>

CVIDudezozApp theApp;

int main(int argc, char** argv)
{
    if (const auto answer = AnswerBeforeWindows(argc, argv, [](const char* name) { return std::getenv(name); })) {
        std::fputs(answer->output.c_str(), stdout);
        std::fputs(answer->error.c_str(), stderr);
        return answer->exitStatus;
    }
    return AfxWinMain(argc, argv);
}
