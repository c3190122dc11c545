// Test support shared by drevik's and tarbok's unit tests.
#include "tests/support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "disc_access/disc_access.h"
#include "platform/host/test_console.h"
#include "platform/host/test_drives.h"

namespace test_support {

std::vector<unsigned char> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string expected_text(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(EXPECTED_DIR) / name;
  std::string text = file_text(path);
  if (text.empty()) ADD_FAILURE() << path << " cannot be read";
  return text;
}

std::string write_file(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

argument_vector::argument_vector(const char* program, std::vector<std::string>& args)
    : program_(program) {
  pointers_.push_back(program_.data());
  for (std::string& a : args) pointers_.push_back(a.data());
}

void begin_capture() {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
}

void end_capture(std::string& out, std::string& err) {
  std::fflush(stdout);
  std::fflush(stderr);
  out = testing::internal::GetCapturedStdout();
  err = testing::internal::GetCapturedStderr();
}

namespace {

void print_console_attribute() {
  std::fputs(restored_console(host_test::console_text_attribute()).c_str(), stderr);
}

// A folder name from the test's suite and case; parameterised names hold '/'.
std::string folder_stem() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string stem = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : stem)
    if (c == '/') c = '-';
  return stem;
}

}  // namespace

void report_console_at_close() { host_test::on_console_close(print_console_attribute); }

std::string restored_console(WORD attribute) {
  char line[48];
  std::snprintf(line, sizeof line, "console attribute at close: %02X\n", attribute);
  return line;
}

void folder_test::SetUp() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (folder_stem() + ".XXXXXX")).string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << pattern;
  folder_ = pattern;
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(folder_);
  host_test::reset_drives();
}

void folder_test::TearDown() {
  if (disc_handle != INVALID_HANDLE_VALUE) CloseHandle(disc_handle);
  disc_handle = INVALID_HANDLE_VALUE;
  if (folder_.empty()) return;
  std::filesystem::current_path(previous_);
  std::filesystem::remove_all(folder_);
}

void folder_test::map_as_drive(char letter) const {
  host_test::add_drive(letter, DRIVE_FIXED, "", folder_.string());
}

std::string folder_test::write_file(const std::string& name,
                                    const std::vector<unsigned char>& bytes) const {
  return test_support::write_file(folder_ / name, bytes);
}

}  // namespace test_support
