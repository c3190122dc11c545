// Test support shared by drevik's and tarbok's unit tests: a folder of its
// own for each test, argument vectors, captured runs, whole-file reads and
// writes, and the check that the console is put back at the end.
//
// Naming, for every test: a test suite is named after the unit or behaviour
// it covers, in lower_case_with_underscores and without a "test" suffix
// (boot_image, piece_writer); a suite of death tests ends in _death_test. A
// test case is a lower_case_with_underscores phrase saying what it shows
// (resume_rewrites_the_last_32_whole_sectors). A suite is never named after
// a variable or function of the program, which its fixture would hide. A
// fixture class that tests only derive from may have any name. CTest lists
// each case as suite.case.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/platform.h"

namespace test_support {

// The whole file; empty when it cannot be read.
std::vector<unsigned char> file_bytes(const std::filesystem::path& path);
// The same as text.
std::string file_text(const std::filesystem::path& path);

// A file of tests/expected, the texts that the unit and the end-to-end tests
// share; the test fails when it cannot be read.
std::string expected_text(const std::string& name);

// Makes the file hold exactly bytes; returns its path.
std::string write_file(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);

// argv for a run: the program's name, then pointers into args, which must
// outlive the vector and any run state that points into them.
class argument_vector {
 public:
  argument_vector(const char* program, std::vector<std::string>& args);
  argument_vector(const argument_vector&) = delete;
  argument_vector& operator=(const argument_vector&) = delete;
  int argc() const { return static_cast<int>(pointers_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::string program_;
  std::vector<char*> pointers_;
};

// What a run returned, and what it wrote on the standard streams.
template <class status_type>
struct captured {
  status_type status;
  std::string out;  // standard output
  std::string err;  // standard error
};
using run_result = captured<int>;

// Both standard streams captured from begin_capture to end_capture, which
// returns what they received.
void begin_capture();
void end_capture(std::string& out, std::string& err);

// Calls run with both standard streams captured.
template <class run_fn>
auto capture(run_fn run) -> captured<decltype(run())> {
  begin_capture();
  captured<decltype(run())> result{run(), "", ""};
  end_capture(result.out, result.err);
  return result;
}

// For death tests: when the console handle is closed, its text attribute is
// written to standard error as restored_console(attribute) gives it.
void report_console_at_close();
std::string restored_console(WORD attribute);

// A test in a folder of its own, made under the system's temporary folder
// with a name that no other test process can have, the current directory
// during the test and removed with its contents afterwards. The host starts
// with drive C: alone (leading to the current directory) and no source open.
class folder_test : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A fixed drive whose paths ("X:name") lead into the folder.
  void map_as_drive(char letter) const;

  // Writes a file of the folder; returns its path.
  std::string write_file(const std::string& name, const std::vector<unsigned char>& bytes) const;

  std::filesystem::path folder_;

 private:
  std::filesystem::path previous_;
};

}  // namespace test_support
