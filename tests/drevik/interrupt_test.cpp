// Ctrl-C and Ctrl-Break during a copy and at each prompt: the run ends as
// ESC at a prompt ends it, with what was written kept and the cursor back;
// and how often a copy asks the keyboard for a key.
#include <gtest/gtest.h>

#include "imager/console/console.h"
#include "imager/run_state.h"
#include "platform/host/test_console.h"
#include "platform/host/test_drives.h"
#include "platform/host/test_keyboard.h"
#include "test_disc.h"

namespace {

using test_disc::stamp_unix;

class ctrl_c : public test_disc::piece_test {
 protected:
  void SetUp() override {
    piece_test::SetUp();
    test_disc::fresh_console();
    test_disc::poll_after_every_chunk();
  }
  void TearDown() override {
    catch_interrupts();  // the flag down again for the tests that follow
    test_disc::fresh_console();
    piece_test::TearDown();
  }
  std::vector<unsigned char> disc_sectors(std::uint32_t count) {
    return piece_test::disc_sectors(0, count);
  }
};

TEST_F(ctrl_c, the_handler_takes_ctrl_c_and_ctrl_break_only) {
  EXPECT_FALSE(interrupted());
  EXPECT_FALSE(host_test::raise_console_event(CTRL_CLOSE_EVENT));
  EXPECT_FALSE(interrupted());
  EXPECT_TRUE(host_test::raise_console_event(CTRL_BREAK_EVENT));
  EXPECT_TRUE(interrupted());
  catch_interrupts();
  EXPECT_TRUE(host_test::raise_console_event(CTRL_C_EVENT));
  EXPECT_TRUE(interrupted());
}

TEST_F(ctrl_c, during_the_copy_and_at_each_prompt) {
  struct interrupt_case {
    const char* what;
    void (*arrange)();  // faults and keys before the event
    bool when_asked;    // the event comes at the prompt, else during the copy
    int polls;          // during the copy: _kbhit calls before it
    DWORD event;
    std::uint32_t sectors;  // what the file holds afterwards
  };
  const interrupt_case cases[] = {
      {"Ctrl-C during the copy", [] {}, false, 1, CTRL_C_EVENT, 64},
      {"Ctrl-Break during the copy", [] {}, false, 0, CTRL_BREAK_EVENT, 32},
      {"read-error prompt", [] { host_test::fail_sectors('E', 40, 1); }, true, 0, CTRL_C_EVENT, 32},
      {"write-error prompt",
       [] {
         host_test::limit_writes({0x10000, 2048});
       },
       true, 0, CTRL_BREAK_EVENT, 33},
      {"pause prompt", [] { host_test::type_key('p', 0); }, true, 0, CTRL_C_EVENT, 32},
  };
  for (const interrupt_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(folder_ / image_name);
    test_disc::poll_after_every_chunk();
    c.arrange();
    if (c.when_asked)
      host_test::send_console_event_when_asked(c.event);
    else
      host_test::send_console_event(c.event, c.polls);
    EXPECT_EQ(write(), status_aborted);
    EXPECT_EQ(image(), disc_sectors(c.sectors));
    EXPECT_NE(image_mtime(), stamp_unix);
    EXPECT_TRUE(host_test::console_cursor_info().bVisible);
    EXPECT_EQ(host_test::console_cursor().X, 0);  // on the line below the progress line
    host_test::reset_keyboard();
    host_test::clear_device_counts();
    host_test::reset_drives();
    insert_disc('E', disc_);
    CloseHandle(disc_handle);
    disc_handle = open_source("//./E:");
  }
}

// The line shows where the copy stopped, also when its last update was not
// drawn yet; the cursor stands below it.
TEST_F(ctrl_c, the_progress_line_stays_up_to_date) {
  // The clock stands still, so that no update after the first is drawn, and
  // Ctrl-C comes during the third chunk's read.
  host_test::clock_per_read(0);
  host_test::send_console_event_on_read(CTRL_C_EVENT, 3);
  EXPECT_EQ(write(), status_aborted);
  std::string bar = " 64.0% [" + std::string(32, '\xDB') + std::string(18, '.') + "]  36";
  EXPECT_EQ(host_test::console_row_text(0).substr(0, bar.size()), bar);
  EXPECT_EQ(host_test::console_cursor().Y, 1);
}

TEST_F(ctrl_c, at_the_existence_prompt) {
  // The event, or Ctrl-C read as a key as _getch on Windows gives it.
  for (bool as_key : {false, true}) {
    SCOPED_TRACE(as_key ? "key code 3" : "event");
    catch_interrupts();
    std::vector<unsigned char> before(10 * 2048, 0xEE);
    write_file("DISC.ISO", before);
    if (as_key)
      host_test::type_key_when_asked(3);
    else
      host_test::send_console_event_when_asked(CTRL_C_EVENT);
    host_test::type_key_when_asked('o');  // not read
    EXPECT_EQ(write(), status_aborted);
    EXPECT_EQ(image(), before);
    EXPECT_EQ(host_test::keys_waiting(), 1u);
    EXPECT_TRUE(interrupted());
    host_test::reset_keyboard();
  }
}

// Ctrl-C typed as a key at a prompt during the copy (processed input off).
TEST_F(ctrl_c, key_code_three_at_a_prompt) {
  host_test::type_key('p', 0);
  host_test::type_key_when_asked(3);
  EXPECT_EQ(write(), status_aborted);
  EXPECT_EQ(image(), disc_sectors(32));
  EXPECT_TRUE(interrupted());
}

// A whole run: the status of the interrupted piece is the run's.
TEST_F(ctrl_c, the_run_ends_with_five) {
  test_disc::descriptor d;
  d.space_size = 100;
  std::vector<unsigned char> disc = test_disc::image_with(d, 100);
  host_test::reset_drives();
  insert_disc('E', disc);
  host_test::send_console_event(CTRL_C_EVENT, 1);
  EXPECT_EQ(test_disc::run_drevik({"e", "OUT.ISO"}).status, status_aborted);
  EXPECT_EQ(test_support::file_bytes(folder_ / "OUT.ISO"),
            std::vector<unsigned char>(disc.begin(), disc.begin() + 64 * 2048));
}

// During a copy the keyboard is asked at most every 0.1 s, and at once after
// a wait for a key; the steps' times are clock readings.
class keyboard_poll : public ctrl_c {};

TEST_F(keyboard_poll, at_most_every_tenth_of_a_second_and_after_a_wait) {
  struct poll_step {
    long ms;
    bool wait_first;  // a prompt reads a key before the step
    bool typed;       // what key_typed says
  };
  // 'a' is seen by the third _kbhit; 'b' is behind it, there at once.
  const poll_step steps[] = {
      {0, false, false},   {60, false, false}, {99, false, false}, {100, false, false},
      {199, false, false}, {200, false, true}, {210, true, true},  {250, false, false},
      {309, false, false}, {310, false, true},
  };
  host_test::type_key('a', 2);
  host_test::type_key('b', 0);
  for (const poll_step& step : steps) {
    SCOPED_TRACE(std::to_string(step.ms) + " ms");
    host_test::set_clock(step.ms);
    if (step.wait_first) {
      EXPECT_EQ(wait_key(), 'a');
    }
    EXPECT_EQ(key_typed(), step.typed);
  }
  EXPECT_EQ(host_test::keys_waiting(), 1u);
}

}  // namespace
