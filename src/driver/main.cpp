#include "driver/RunMain.h"

int main(int argc, char** argv) { return quarnix::RunMain(argc, argv); }
