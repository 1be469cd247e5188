#include "base/process.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>

namespace trov::base {
namespace {

TEST(RunProcess, FeedsInputAndCollectsBothStreamsAndTheExitCode) {
  auto r = RunProcess({"sh", "-c", "cat; echo oops >&2; exit 3"}, "hello\nworld");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->out, "hello\nworld");
  EXPECT_EQ(r->err, "oops\n");
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_FALSE(r->Ok());
  EXPECT_EQ(r->FailureText(), "exit status 3");
}

TEST(RunProcess, WithoutInputTheChildSeesEndOfInputAtOnce) {
  auto r = RunProcess({"cat"});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->out, "");
  EXPECT_TRUE(r->Ok());
}

// Several megabytes in and out at once: more than any pipe holds, so a
// runner that fed and drained the child in the wrong order would hang here.
TEST(RunProcess, MovesLargeStreamsBothWaysUnchanged) {
  std::string input;
  for (int i = 0; input.size() < 3'000'000; ++i) {
    input += std::to_string(i);
    input += (i % 17 == 0) ? '\n' : ' ';
  }
  input.push_back('\0');
  input += "tail";
  auto r = RunProcess({"sh", "-c", "cat; head -c 2000000 /dev/zero | tr '\\0' x >&2"}, input);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->out, input);
  EXPECT_EQ(r->err, std::string(2'000'000, 'x'));
  EXPECT_TRUE(r->Ok());
}

// A file-size limit (ulimit -f) is inherited by the child and binds us too;
// streams that passed through files would end the writer with SIGXFSZ.
TEST(RunProcess, StreamsDoNotCountAgainstTheFileSizeLimit) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  std::string input(1'000'000, 'x');
  input += "end\n";
  auto r = RunProcess({"sh", "-c", "tee /dev/stderr"}, input);
  setrlimit(RLIMIT_FSIZE, &saved);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_TRUE(r->Ok()) << r->FailureText();
  EXPECT_EQ(r->out, input);
  EXPECT_EQ(r->err, input);
}

// A hook may leave something running in the background that still holds the
// output streams; what the child itself wrote is the answer, and its exit
// ends the wait.
TEST(RunProcess, TheChildsExitEndsTheWaitForItsStreams) {
  auto r = RunProcess({"sh", "-c", "echo mine; (sleep 3; echo late) & exit 0"});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_TRUE(r->Ok());
  EXPECT_EQ(r->out, "mine\n");
}

TEST(RunProcess, TheEnvironmentCanBeGivenWhole) {
  const std::vector<std::string> env = {"ONLY=this"};
  auto r = RunProcess({"/usr/bin/env"}, {}, &env);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->out, "ONLY=this\n");
}

TEST(RunProcess, ReportsTheSignalThatEndedTheChild) {
  auto r = RunProcess({"sh", "-c", "echo before; kill -TERM $$"});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->out, "before\n");
  EXPECT_EQ(r->signal, SIGTERM);
  EXPECT_FALSE(r->Ok());
  EXPECT_EQ(r->FailureText(), "signal: TERM");
}

TEST(RunProcess, AProgramThatCannotStartIsAnError) {
  auto r = RunProcess({"trov-no-such-program"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "exec: \"trov-no-such-program\": No such file or directory");
}

// Fed and drained at once, several pipes' worth each way, with the output
// handed over in pieces that are never the whole.
TEST(StreamProcess, HandsOverOutputInPiecesWhileFeedingInput) {
  std::string input;
  for (int i = 0; input.size() < 4'000'000; ++i) {
    input += std::to_string(i) + '\n';
  }
  std::string got;
  size_t pieces = 0;
  size_t largest = 0;
  auto r = StreamProcess({"cat"}, input, [&](std::string_view piece) {
    got.append(piece);
    ++pieces;
    largest = std::max(largest, piece.size());
    return true;
  });
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_TRUE(r->Ok());
  EXPECT_FALSE(r->stopped);
  EXPECT_TRUE(r->out.empty());
  EXPECT_EQ(got, input);
  EXPECT_GT(pieces, 1u);
  EXPECT_LT(largest, input.size());
}

// What a child wrote before it failed still arrives, and the failure is
// the result's, as for RunProcess.
TEST(StreamProcess, AChildThatFailsMidStreamReportsItsStatus) {
  std::string got;
  auto r = StreamProcess({"sh", "-c", "head -c 300000 /dev/zero; echo broken >&2; exit 5"}, {},
                         [&](std::string_view piece) {
                           got.append(piece);
                           return true;
                         });
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(got.size(), 300'000u);
  EXPECT_EQ(r->exitCode, 5);
  EXPECT_EQ(r->err, "broken\n");
  EXPECT_FALSE(r->stopped);
}

// A sink that wants no more ends a child that would write forever, and one
// that still waits for input it will never read.
TEST(StreamProcess, ASinkThatStopsEndsTheChild) {
  size_t got = 0;
  auto r = StreamProcess({"sh", "-c", "cat >/dev/null & yes"}, std::string(3'000'000, 'x'),
                         [&](std::string_view piece) {
                           got += piece.size();
                           return got < 1'000'000;
                         });
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_TRUE(r->stopped);
  EXPECT_GE(got, 1'000'000u);
}

TEST(LineProcess, AnswersEachLineAndFailsOnceTheChildIsGone) {
  // The child answers the first question with two lines in one write, reads
  // a second and leaves: the line it wrote ahead is the second answer.
  auto p =
      LineProcess::Start({"sh", "-c", "read a; printf '%s!\\nextra\\n' \"$a\"; read b; exit 0"});
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  EXPECT_EQ(p->Ask("one").value_or("?"), "one!");
  EXPECT_EQ(p->Ask("two").value_or("?"), "extra");
  // Whether the write or the read notices first is a race.
  EXPECT_FALSE(p->Ask("three").has_value());
  EXPECT_FALSE(p->Ask("four").has_value());

  auto cat = LineProcess::Start({"cat"});
  ASSERT_TRUE(cat.has_value());
  EXPECT_FALSE(cat->Ask("two\nlines").has_value());
  for (const std::string& q : {std::string(), std::string("x"), std::string(60000, 'y')}) {
    EXPECT_EQ(cat->Ask(q).value_or("?"), q);
  }
  EXPECT_FALSE(LineProcess::Start({"/nonexistent/program"}).has_value());
}

}  // namespace
}  // namespace trov::base
