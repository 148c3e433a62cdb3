#include "VIDudezozApp.h"

CVIDudezozApp theApp;

int main(int argc, char** argv)
{
    return AfxWinMain(argc, argv);
}
