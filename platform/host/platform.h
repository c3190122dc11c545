// Host (Linux) face of the platform layer: the Win32 and runtime operations
// that the programs call, declared and implemented here from what the
// programs require of each. Tests steer them through the test controls
// declared in test_*.h; host_state.h holds what the two share.
#pragma once

#include <fcntl.h>
#include <cstdint>
#include <ctime>

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using SHORT = std::int16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = unsigned int;
using HANDLE = void*;
using LPCSTR = const char*;
using LPSTR = char*;
using UCHAR = unsigned char;
using WCHAR = char16_t;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
constexpr int MAX_PATH = 260;

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))

// Access, sharing, creation and flag values of CreateFileA.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;

// SetFilePointer.
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

// MoveFileExA.
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

// GetLastError.
constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_BAD_LENGTH = 24;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_MEDIA_CHANGED = 1110;
constexpr DWORD ERROR_NO_MEDIA_IN_DRIVE = 1112;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;

// WaitForSingleObject.
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// Console control events, and the handler that SetConsoleCtrlHandler takes.
constexpr DWORD CTRL_C_EVENT = 0;
constexpr DWORD CTRL_BREAK_EVENT = 1;
constexpr DWORD CTRL_CLOSE_EVENT = 2;
#define WINAPI
using PHANDLER_ROUTINE = BOOL (*)(DWORD event);

// GetDriveTypeA.
constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  void* lpSecurityDescriptor;
  BOOL bInheritHandle;
};

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  char cFileName[MAX_PATH];
  char cAlternateFileName[14];
};

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  std::int64_t QuadPart;
};

// DeviceIoControl codes, made as CTL_CODE makes them: device type, access,
// function and method.
constexpr DWORD ctl_code(DWORD device, DWORD function, DWORD method, DWORD access) {
  return device << 16 | access << 14 | function << 2 | method;
}
constexpr DWORD FILE_DEVICE_CD_ROM = 0x2;
constexpr DWORD FILE_DEVICE_DISK = 0x7;
constexpr DWORD FILE_DEVICE_FILE_SYSTEM = 0x9;
constexpr DWORD FILE_DEVICE_MASS_STORAGE = 0x2d;
constexpr DWORD METHOD_BUFFERED = 0;
constexpr DWORD METHOD_NEITHER = 3;
constexpr DWORD FILE_ANY_ACCESS = 0;
constexpr DWORD FILE_READ_ACCESS = 1;
constexpr DWORD IOCTL_DISK_GET_LENGTH_INFO =
    ctl_code(FILE_DEVICE_DISK, 0x17, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr DWORD IOCTL_CDROM_READ_TOC =
    ctl_code(FILE_DEVICE_CD_ROM, 0x0, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr DWORD IOCTL_CDROM_READ_TOC_EX =
    ctl_code(FILE_DEVICE_CD_ROM, 0x15, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr DWORD IOCTL_STORAGE_CHECK_VERIFY2 =
    ctl_code(FILE_DEVICE_MASS_STORAGE, 0x200, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD FSCTL_ALLOW_EXTENDED_DASD_IO =
    ctl_code(FILE_DEVICE_FILE_SYSTEM, 32, METHOD_NEITHER, FILE_ANY_ACCESS);

// The question of IOCTL_CDROM_READ_TOC_EX: the format (TOC, or FULL_TOC
// with its descriptors of 11 bytes, point A2 a session's lead-out) and
// whether addresses come as MSF (Msf 1) or as big-endian LBA (Msf 0).
constexpr UCHAR CDROM_READ_TOC_EX_FORMAT_TOC = 0;
constexpr UCHAR CDROM_READ_TOC_EX_FORMAT_FULL_TOC = 2;
struct CDROM_READ_TOC_EX {
  UCHAR Format : 4;
  UCHAR Reserved1 : 3;
  UCHAR Msf : 1;
  UCHAR SessionTrack;
  UCHAR Reserved2;
  UCHAR Reserved3;
};

struct GET_LENGTH_INFORMATION {
  LARGE_INTEGER Length;
};

// The table of contents of IOCTL_CDROM_READ_TOC: Length (big-endian) counts
// the bytes after itself; one entry per track from FirstTrack to LastTrack,
// then the lead-out (track 0xAA). Address holds 0, minute, second, frame.
constexpr int MAXIMUM_NUMBER_TRACKS = 100;
struct TRACK_DATA {
  UCHAR Reserved;
  UCHAR Control : 4;
  UCHAR Adr : 4;
  UCHAR TrackNumber;
  UCHAR Reserved1;
  UCHAR Address[4];
};
struct CDROM_TOC {
  UCHAR Length[2];
  UCHAR FirstTrack;
  UCHAR LastTrack;
  TRACK_DATA TrackData[MAXIMUM_NUMBER_TRACKS];
};

// The code pages of MultiByteToWideChar and WideCharToMultiByte: the ANSI
// code page and UTF-8; and no look-alike for a character the code page lacks.
constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

struct COORD {
  SHORT X;
  SHORT Y;
};

struct SMALL_RECT {
  SHORT Left;
  SHORT Top;
  SHORT Right;
  SHORT Bottom;
};

struct CONSOLE_SCREEN_BUFFER_INFO {
  COORD dwSize;
  COORD dwCursorPosition;
  WORD wAttributes;
  SMALL_RECT srWindow;
  COORD dwMaximumWindowSize;
};

struct CONSOLE_CURSOR_INFO {
  DWORD dwSize;
  BOOL bVisible;
};

// CryptoAPI handles and values: the provider of AES, SHA and MD5, asked for
// hashing alone (no key container), and the two hashes the programs use.
using HCRYPTPROV = std::uintptr_t;
using HCRYPTHASH = std::uintptr_t;
using HCRYPTKEY = std::uintptr_t;
using ALG_ID = unsigned int;
constexpr DWORD PROV_RSA_AES = 24;
constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000u;
constexpr ALG_ID CALG_MD5 = 0x8003;
constexpr ALG_ID CALG_SHA1 = 0x8004;
constexpr DWORD HP_HASHVAL = 2;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD NTE_BAD_HASH_STATE = 0x8009000Cu;
constexpr DWORD NTE_BAD_ALGID = 0x80090008u;
constexpr DWORD NTE_PROV_TYPE_NOT_DEF = 0x80090017u;

// Files and devices (files.cpp). "//./X:" opens the raw volume device of a
// drive set up by the tests; "CONOUT$" the console model; anything else a
// host file.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE template_file);
BOOL ReadFile(HANDLE h, void* buffer, DWORD count, DWORD* done, void* overlapped);
BOOL WriteFile(HANDLE h, const void* buffer, DWORD count, DWORD* done, void* overlapped);
DWORD SetFilePointer(HANDLE h, LONG low, LONG* high, DWORD method);
DWORD GetFileSize(HANDLE h, DWORD* high);
BOOL SetFileTime(HANDLE h, const FILETIME* creation, const FILETIME* access, const FILETIME* write);
BOOL SetEndOfFile(HANDLE h);
// Returns once what was written to the file is on the disk.
BOOL FlushFileBuffers(HANDLE h);
BOOL DeleteFileA(LPCSTR name);
// Renames a file; with MOVEFILE_REPLACE_EXISTING over an existing one.
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
BOOL GetFileInformationByHandle(HANDLE h, BY_HANDLE_FILE_INFORMATION* info);
BOOL CloseHandle(HANDLE h);
DWORD GetLastError();

// Device questions (device_control.cpp). A raw volume device answers
// IOCTL_DISK_GET_LENGTH_INFO, IOCTL_CDROM_READ_TOC, IOCTL_CDROM_READ_TOC_EX
// and IOCTL_STORAGE_CHECK_VERIFY2 only as the tests set its drive up, and
// fails them with ERROR_NOT_SUPPORTED otherwise, as it fails
// FSCTL_ALLOW_EXTENDED_DASD_IO (which it counts);
// GetFileSizeEx gives the length of a file or of a device's backing file.
BOOL DeviceIoControl(HANDLE h, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size,
                     DWORD* returned, void* overlapped);
BOOL GetFileSizeEx(HANDLE h, LARGE_INTEGER* size);

// Text (code_page.cpp): the ANSI code page (CP_ACP), which is 1252 on the
// host as in Wine's default locale, and UTF-8, to and from UTF-16. A count
// of -1 takes the text up to and with its terminator; a size of 0 asks for
// the count alone. Returns the units written (0 on failure); *used_default
// is set when a character had no place in the code page and default_char
// ('?' when none is given) stood for it.
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int count, WCHAR* wide,
                        int wide_size);
int WideCharToMultiByte(UINT code_page, DWORD flags, const WCHAR* wide, int wide_count, LPSTR out,
                        int out_size, const char* default_char, BOOL* used_default);

// Drives and volumes (volumes.cpp).
DWORD GetLogicalDriveStringsA(DWORD size, LPSTR buffer);
UINT GetDriveTypeA(LPCSTR root);
BOOL GetVolumeInformationA(LPCSTR root, LPSTR volume_name, DWORD volume_name_size, DWORD* serial,
                           DWORD* max_component, DWORD* flags, LPSTR fs_name, DWORD fs_name_size);
BOOL GetDiskFreeSpaceA(LPCSTR root, DWORD* sectors_per_cluster, DWORD* bytes_per_sector,
                       DWORD* free_clusters, DWORD* total_clusters);
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);

// Directory search (find.cpp).
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data);
BOOL FindNextFileA(HANDLE h, WIN32_FIND_DATAA* data);
BOOL FindClose(HANDLE h);

// Time (clock.cpp).
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);

// Hashing (crypt.cpp): a provider, then hashes made from it. Reading the
// value with HP_HASHVAL ends a hash; data added after that is refused.
BOOL CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR container, LPCSTR provider_name,
                          DWORD provider_type, DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);
BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                     HCRYPTHASH* hash);
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD flags);
BOOL CryptDestroyHash(HCRYPTHASH hash);

// Console screen buffer (console.cpp).
BOOL GetConsoleScreenBufferInfo(HANDLE h, CONSOLE_SCREEN_BUFFER_INFO* info);
BOOL SetConsoleCursorPosition(HANDLE h, COORD position);
BOOL SetConsoleCursorInfo(HANDLE h, const CONSOLE_CURSOR_INFO* info);
BOOL FillConsoleOutputCharacterA(HANDLE h, char c, DWORD count, COORD first, DWORD* written);
BOOL FillConsoleOutputAttribute(HANDLE h, WORD attribute, DWORD count, COORD first, DWORD* written);
BOOL SetConsoleTextAttribute(HANDLE h, WORD attribute);

// Console input and control events (keyboard.cpp). "CONIN$" opens the
// keyboard model; waiting on it makes the next key typed "when asked" seen.
BOOL GetConsoleMode(HANDLE h, DWORD* mode);
DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
void Sleep(DWORD milliseconds);
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

// Runtime library: direct console output (console.cpp) and input (keyboard.cpp).
int _cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int _cputs(const char* text);
int _putch(int c);
int _kbhit();
int _getch();

// Runtime library: low-level files (files.cpp). Windows has no execute
// permission, so _open never makes a file executable here either.
#ifndef O_BINARY
#define O_BINARY 0
#endif
int _access(const char* name, int mode);
int _open(const char* name, int flags, ...);
int _write(int fd, const void* buffer, unsigned int count);
int _close(int fd);

// The Windows runtime's clock counts wall-clock milliseconds since the
// process started; the host's counts processor time. Calls of clock() from
// program code reach this one (clock.cpp) through the macro, so program code
// calls clock() unqualified: std::clock() would become std::platform_clock().
long platform_clock();
#define clock platform_clock
