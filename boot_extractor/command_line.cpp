// The command line of tarbok: the help text and the option scan.
#include "boot_extractor/command_line.h"

#include "boot_extractor/run_state.h"
#include "common/report_failure.h"

#include <cstdio>
#include <cstring>

namespace {

const char help_text[] =
    "tarbok " RELEASE_VERSION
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
    "                (default is first CD).\n"
    "-l            List every boot entry of the catalog.\n"
    "-e N          Report (and with -o write) boot entry N of the list,\n"
    "                not the default entry (entry 1).\n"
    "-e all        Write every boot entry N to the file <file>N.img (-o file).\n"
    "-p N          Report (and with -o write) partition N of the system area\n"
    "                that -l lists (MBR, GPT or Apple partition map).\n"
    "-p mN, gN, aN Partition N of the MBR, the GPT or the Apple partition map;\n"
    "                a plain N is the table whose numbers -l shows plain.\n"
    "Exit status: 0 done, 1 command line, 2 memory, 3 source or catalog,\n"
    "                4 output file, 5 read or write, 6 a UEFI image has no size,\n"
    "                7 an image, a partition or (-l) the file cut short.\n";

// Reads a whole decimal number from 1 into number, saturated at 0xFFFFFFFF.
// Returns false when text is anything else.
bool scan_number(const char* text, std::uint32_t& number) {
  std::uint32_t n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    // Past any catalog or partition list long before it overflows.
    n = n > 99999999 ? 0xFFFFFFFFu : n * 10 + static_cast<std::uint32_t>(*p - '0');
  }
  number = n;
  return text[0] != '\0' && n != 0;
}

// Reads -e's "all" or number. Returns status_done, or status_command_line
// after the message.
tarbok_status scan_entry_number(const char* text) {
  entry_argument = text;
  if ((text[0] | 0x20) == 'a' && (text[1] | 0x20) == 'l' && (text[2] | 0x20) == 'l' &&
      text[3] == '\0') {
    all_entries = true;
    entry_number = 0;
    return status_done;
  }
  all_entries = false;
  if (!scan_number(text, entry_number))
    return report_failure(status_command_line, "ERROR: invalid entry number: %s.\n", text);
  return status_done;
}

// The argument of an option: the rest of arg, or else the next argument,
// whatever it looks like. Returns nullptr when there is none.
const char* option_value(const char* arg, int& i, int argc, char** argv) {
  if (arg[2] != '\0') return arg + 2;
  if (i + 1 == argc) return nullptr;
  return argv[++i];
}

}  // namespace

void show_usage() { std::fputs(help_text, stdout); }

tarbok_status scan_arguments(int argc, char** argv) {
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
        return report_failure(status_command_line, "ERROR: -o requires filename.\n");
      }
    } else if (arg[1] != '\0' && letter == 'l') {
      list_entries = true;
    } else if (arg[1] != '\0' && letter == 'e') {
      const char* number = option_value(arg, i, argc, argv);
      if (number == nullptr)
        return report_failure(status_command_line, "ERROR: -e requires an entry number.\n");
      if (tarbok_status status = scan_entry_number(number)) return status;
    } else if (arg[1] != '\0' && letter == 'p') {
      const char* number = option_value(arg, i, argc, argv);
      if (number == nullptr)
        return report_failure(status_command_line, "ERROR: -p requires a partition number.\n");
      partition_argument = number;
      // A table's letter may come first: m (MBR), g (GPT), a (Apple map).
      char prefix = static_cast<char>(number[0] | 0x20);
      partition_prefix = prefix == 'm' || prefix == 'g' || prefix == 'a' ? prefix : '\0';
      if (!scan_number(number + (partition_prefix != '\0' ? 1 : 0), partition_number))
        return report_failure(status_command_line, "ERROR: invalid partition number: %s.\n",
                              number);
    } else {
      return report_failure(status_command_line, "ERROR: unknown option: %s.\n", arg);
    }
  }
  // The list has a layout of its own; the report stands beside an extraction.
  if (list_entries && out_name != nullptr)
    return report_failure(status_command_line, "ERROR: -l cannot be used with -o.\n");
  if (partition_number != 0 && (list_entries || entry_argument != nullptr))
    return report_failure(status_command_line, "ERROR: -p cannot be used with -l or -e.\n");
  return status_done;
}
