// The command line of tarbok: the help text and the option scan.
#include "boot_extractor/tarbok.h"

#include <cstdio>
#include <cstring>

namespace {

const char help_text[] = "tarbok " RELEASE_VERSION
                         " - El Torito boot image extractor\n"
                         "\n"
                         "Extract the boot image (or code) from a bootable CD-ROM or .ISO image.\n"
                         "\n"
                         "tarbok [-o file [-d]] [iso-file|CD-ROM-drive]\n"
                         "\n"
                         "-o file       Write the boot image (or code) to the specified filename\n"
                         "                (without this boot information is displayed).\n"
                         "-d            For a hard disk image just write the drive (strip MBR).\n"
                         "iso-file      An image of a bootable CD-ROM.\n"
                         "CD-ROM-drive  The drive letter of a CD-ROM containing a bootable disc\n"
                         "                (default is first CD).\n";

}  // namespace

bool is_help_request(const char* arg) {
  return arg[0] == '?' || (arg[0] != '\0' && arg[1] == '?') || std::strcmp(arg, "--help") == 0;
}

void show_usage() { std::fputs(help_text, stdout); }

int scan_arguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-' && arg[0] != '/') {
      source_argument = arg;  // the last source wins
      continue;
    }
    char letter = static_cast<char>(arg[1] | 0x20);
    if (arg[1] != '\0' && letter == 'd') {
      strip_mbr = true;
    } else if (arg[1] != '\0' && letter == 'o') {
      if (arg[2] != '\0') {
        out_name = arg + 2;
      } else if (i + 1 < argc) {
        out_name = argv[++i];  // taken whatever it looks like
      } else {
        std::fputs("ERROR: -o requires filename.\n", stderr);
        return 1;
      }
    } else {
      std::fprintf(stderr, "ERROR: unknown option: %s.\n", arg);
      return 1;
    }
  }
  return 0;
}
