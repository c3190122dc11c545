// Windows face of the platform layer: the system's own headers.
#pragma once

#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <ctime>

// The device questions' codes and structures need windows.h first.
#include <ntddcdrm.h>
#include <winioctl.h>
