// The register program.
#include "app/RegisterProgram.h"

int main(int argc, char** argv) { return morvint::RunRegister(argc, argv); }
