// Test controls of the device questions.
#include "test_device_control.h"

#include "host_state.h"

#include <cctype>

namespace {

host::device_answers& answers_of(char letter) {
  return host::drives[static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))].answers;
}

}  // namespace

namespace host_test {

void set_disc_length(char letter, std::uint64_t bytes) {
  host::device_answers& a = answers_of(letter);
  a.length_set = true;
  a.length_bytes = bytes;
}

void set_toc(char letter, const std::vector<toc_track>& tracks, std::uint32_t lead_out) {
  host::device_answers& a = answers_of(letter);
  a.toc_set = true;
  a.tracks.clear();
  for (const toc_track& t : tracks) a.tracks.push_back({t.control, t.start});
  a.lead_out = lead_out;
}

void cut_toc_before_lead_out(char letter) { answers_of(letter).toc_cut = true; }

void fail_file_size(char letter) { answers_of(letter).file_size_fails = true; }

void answer_toc_ex(char letter, const std::vector<std::uint32_t>& session_lead_outs) {
  host::device_answers& a = answers_of(letter);
  a.toc_ex = true;
  a.session_lead_outs = session_lead_outs;
}

void answer_drive_status(char letter) { answers_of(letter).status_set = true; }

void take_disc_out_after(char letter, int reads) {
  host::device_answers& a = answers_of(letter);
  a.reads_until_gone = reads;
  a.gone = false;
}

unsigned extended_reads_asked(char letter) { return answers_of(letter).extended_asked; }

}  // namespace host_test
