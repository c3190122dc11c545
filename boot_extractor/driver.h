// The run of tarbok.
#pragma once

// The whole run of tarbok; returns the process exit status.
int tarbok_run(int argc, char** argv);
