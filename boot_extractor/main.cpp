#include "boot_extractor/driver.h"

int main(int argc, char** argv) { return tarbok_run(argc, argv); }
