// Keys typed into a tmux client, as a person types them: the client runs
// attached in a pseudo-terminal of the test's own, and the test writes the
// keys to that terminal, so that they go through tmux's own input parser
// (send-keys would skip it). tmux holds a lone Escape for its escape-time
// (500 ms here, its long-standing default) to see whether a sequence
// follows, and hands Escape and a key pressed within that time over to the
// pane together. Escape followed at once by Enter, Space or Backspace must
// still cut the wait short, so that the command guarded by kesp's status
// does not run.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "pty_session.h"
#include "tmux_pane.h"

namespace kesp_e2e {
namespace {

const Milliseconds kStartDeadline(5000);
// kesp's key test comes once a second; the rest is the shell printing.
const Milliseconds kEndDeadline(3000);
// Well within tmux's escape-time, well beyond kesp's own grace for a lone
// Escape.
const Milliseconds kKeyAfterEscape(120);

std::atomic<int> g_servers(0);

struct FollowCase {
  const char* name;
  std::string after_escape;  // the key typed kKeyAfterEscape after Escape
};

void PrintTo(const FollowCase& test, std::ostream* out) {
  *out << test.name;
}

// A private tmux server whose one client is attached in a terminal of the
// test's own, running an interactive dash in dir.
class AttachedTmux {
 public:
  explicit AttachedTmux(const std::string& dir)
      : socket_("kesp-client-" + std::to_string(getpid()) + "-" + std::to_string(g_servers++)),
        dir_(dir) {}
  ~AttachedTmux() {
    // The client ends with the server, and the session's kill reaps it.
    const std::string command =
        std::string(KESP_TMUX) + " -L " + socket_ + " kill-server > /dev/null 2>&1";
    if (system(command.c_str()) != 0) {
      // No server was left to end.
    }
  }

  bool start() {
    SessionOptions options;
    options.binary = KESP_TMUX;
    options.args = {"-L", socket_, "-f", "/dev/null", "new-session", "-c", dir_};
    const std::vector<std::string> shell = with_clean_environment({"/bin/dash", "-i"}, dir_);
    options.args.insert(options.args.end(), shell.begin(), shell.end());
    // A shell that ends keeps its pane, which then tells how it ended.
    options.args.insert(options.args.end(), {";", "set-option", "-sg", "escape-time", "500", ";",
                                             "set-option", "-g", "remain-on-exit", "on"});
    options.working_dir = dir_;
    options.env = {"TERM=xterm"};
    // A test run from inside tmux must still start a client of its own.
    options.child_setup = [] { unsetenv("TMUX"); };
    return client_.start(options);
  }

  Session& client() { return client_; }

 private:
  std::string socket_;
  std::string dir_;
  Session client_;
};

// Whether a row of the screen reads exactly text.
bool has_row(const Session& screen, const std::string& text) {
  for (int row = 1; row <= screen.rows(); ++row) {
    if (screen.row_text(row) == text) return true;
  }
  return false;
}

// The row that begins with prefix, or "".
std::string row_beginning(const Session& screen, const std::string& prefix) {
  for (int row = 1; row <= screen.rows(); ++row) {
    const std::string text = screen.row_text(row);
    if (text.compare(0, prefix.size(), prefix) == 0) return text;
  }
  return "";
}

class TmuxClientTest : public ::testing::TestWithParam<FollowCase> {};

TEST_P(TmuxClientTest, EscapeThenAControlKeyStopsTheGuardedCommand) {
  ScratchDir dir;
  AttachedTmux tmux(dir.path());
  ASSERT_TRUE(tmux.start()) << tmux.client().error();
  Session& client = tmux.client();
  // The screen shows rows without their trailing blanks.
  ASSERT_TRUE(client.wait_for_text("%", kStartDeadline)) << client.screen_text();

  // The shell echoes the line, so the words looked for below are written so
  // that the line itself never shows them.
  ASSERT_TRUE(client.send("\"$KESP\" -8 x && echo R''AN; echo \"status=\"$?\r"));
  ASSERT_TRUE(client.wait_for_text("Holding for 00:00:0", kStartDeadline))
      << "kesp did not start counting down:\n"
      << client.screen_text();

  ASSERT_TRUE(client.send("\x1b"));
  // A fixed gap, the property itself: the next key as a person types it.
  client.pump(kKeyAfterEscape);
  ASSERT_TRUE(client.send(GetParam().after_escape));

  ASSERT_TRUE(
      client.wait_until([&] { return !row_beginning(client, "status=").empty(); }, kEndDeadline))
      << "kesp did not end within " << kEndDeadline.count() << " ms of the Escape:\n"
      << client.screen_text();
  EXPECT_EQ(row_beginning(client, "status="), "status=1") << client.screen_text();
  EXPECT_FALSE(has_row(client, "RAN")) << client.screen_text();
}

INSTANTIATE_TEST_SUITE_P(Keys, TmuxClientTest,
                         testing::Values(FollowCase{"Escape alone", ""},
                                         FollowCase{"Escape then Enter", "\r"},
                                         FollowCase{"Escape then Space", " "},
                                         FollowCase{"Escape then Backspace", "\x7f"}),
                         [](const testing::TestParamInfo<FollowCase>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c) {
                             if (*c != ' ') name += *c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace kesp_e2e
