#include "make/lumvek_make.h"

int main(int argc, char** argv) { return lumvekMake(argc, argv); }
