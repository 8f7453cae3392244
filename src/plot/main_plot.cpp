#include <iostream>
#include <string>
#include <vector>

#include "plot/PlotProgram.h"

int main(int argc, char** argv) {
    return quarnix::plot::RunPlotProgram(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
