#include "boot_extractor/tarbok.h"

int main(int argc, char** argv) { return tarbok_run(argc, argv); }
