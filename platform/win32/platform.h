// Windows face of the platform layer: the system's own headers.
#pragma once

#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <winioctl.h>
#include <ntddcdrm.h>
#include <ctime>
