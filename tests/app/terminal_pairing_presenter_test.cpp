#include "app/terminal_pairing_presenter.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <thread>

#include "core/manual_queue.hpp"
#include "core/virtual_clock.hpp"

namespace tapdeck {
namespace {

// The presenter reads a pipe that the test writes, and posts what it reads to a manual
// main queue that the test drains.
class TerminalPromptTest : public ::testing::Test {
 protected:
  TerminalPromptTest() {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe");
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
    presenter_ = TerminalPairingPresenter::create(readEnd_, out_, queue_);
  }
  ~TerminalPromptTest() override {
    presenter_.reset();  // joins the reading thread before the pipe goes
    closeInput();
    ::close(readEnd_);
  }

  void type(const std::string& text) {
    ASSERT_EQ(::write(writeEnd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void closeInput() {
    if (writeEnd_ >= 0) ::close(writeEnd_);
    writeEnd_ = -1;
  }

  // Runs the main queue (unless told not to) until done() holds; the reading thread needs
  // real time to post.
  template <class Predicate>
  bool runUntil(Predicate done, bool runQueue = true) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (runQueue) clock_.runUntilIdle();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Lets everything already written be read and handled.
  void settle() {
    for (int i = 0; i < 50; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      clock_.runUntilIdle();
    }
  }

  // Asks about a phone and records the answer.
  void ask(const std::string& name = "Anna's phone", const std::string& code = "123456") {
    request_ = std::make_shared<PairingRequest>(Uuid::random(), name, code, nullptr);
    presenter_->present(*request_, [this](bool approved) {
      ++answers_;
      answer_ = approved;
    });
  }

  static std::string question(const std::string& name, const std::string& code) {
    return "\nAllow \u201C" + name + "\u201D to control this computer?\n" +
           "Check that your iPhone shows the same code. Only allow iPhones you own: a paired "
           "iPhone can move the pointer, type and open apps on this computer.\n" +
           code + "\nAllow? [y/N]\n";
  }

  VirtualClock clock_;
  ManualQueue queue_{clock_, "main"};
  std::ostringstream out_;
  int readEnd_ = -1;
  int writeEnd_ = -1;
  std::shared_ptr<TerminalPairingPresenter> presenter_;
  PairingRequestPtr request_;
  int answers_ = 0;
  std::optional<bool> answer_;
};

TEST_F(TerminalPromptTest, ShowsQuestionThenTakesTheAnswerFromTheNextLine) {
  struct Case {
    std::string line;
    bool approved;
  };
  const Case cases[] = {
      {"y\n", true}, {"Y\n", true},   {"yes please\n", true}, {"y\r\n", true}, {"n\n", false},
      {"\n", false}, {" y\n", false}, {"no\n", false},        {"ok\n", false}, {"Allow\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    out_.str("");
    answers_ = 0;
    ask("Anna's phone", "042917");
    EXPECT_EQ(out_.str(), question("Anna's phone", "042 917"));
    clock_.advance(pairingAnswerGuard);
    EXPECT_EQ(answers_, 0) << "answered before any input";

    type(c.line);
    ASSERT_TRUE(runUntil([&] { return answers_ > 0; }));
    EXPECT_EQ(answer_, c.approved);
    EXPECT_EQ(out_.str(),
              question("Anna's phone", "042 917") + (c.approved ? "Allowed.\n" : "Not allowed.\n"));
  }
  settle();
  EXPECT_EQ(answers_, 1);
}

TEST_F(TerminalPromptTest, LinesWithNoQuestionOpenAreIgnored) {
  type("y\n");
  settle();
  ask();
  settle();
  EXPECT_EQ(answers_, 0);
  clock_.advance(pairingAnswerGuard);
  type("n\n");
  ASSERT_TRUE(runUntil([&] { return answers_ > 0; }));
  EXPECT_EQ(answer_, false);
}

// A service's input ends at once: its questions wait for an answer from another terminal.
TEST_F(TerminalPromptTest, AfterTheEndOfInputQuestionsWaitForTheDesk) {
  static const std::string noInput =
      "No more input here: answer with \u201Ctapdeck --answer-pairing\u201D in a terminal.\n";
  PairingDesk& desk = *presenter_;
  EXPECT_FALSE(desk.openQuestion());

  ask("First\x1b[2J", "111222");
  closeInput();
  ASSERT_TRUE(runUntil([&] { return out_.str().ends_with(noInput); }));
  settle();
  EXPECT_EQ(answers_, 0);
  const auto first = desk.openQuestion();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->deviceName, "First\uFFFD[2J");
  EXPECT_EQ(first->code, "111 222");
  EXPECT_TRUE(desk.answer(first->id, true));
  EXPECT_EQ(answer_, true);
  EXPECT_FALSE(desk.openQuestion());
  EXPECT_FALSE(desk.answer(first->id, false));  // answered already

  out_.str("");
  ask("Second", "333444");
  EXPECT_EQ(out_.str(), question("Second", "333 444") + noInput);
  const auto second = desk.openQuestion();
  ASSERT_TRUE(second);
  EXPECT_NE(second->id, first->id);
  EXPECT_FALSE(desk.answer(first->id, true));  // an old answer never reaches a new question
  presenter_->dismiss();
  EXPECT_FALSE(desk.answer(second->id, true));
  EXPECT_EQ(answers_, 1);
}

TEST_F(TerminalPromptTest, LastLineWithoutNewlineStillAnswers) {
  ask();
  clock_.advance(pairingAnswerGuard);
  type("y");
  closeInput();
  ASSERT_TRUE(runUntil([&] { return answers_ > 0; }));
  EXPECT_EQ(answer_, true);
  settle();
  EXPECT_EQ(answers_, 1);
}

TEST_F(TerminalPromptTest, DismissPrintsOneLineAndLaterInputAnswersNothing) {
  ask("Bo", "987654");
  presenter_->dismiss();
  EXPECT_EQ(out_.str(),
            question("Bo", "987 654") + "The request from \u201CBo\u201D was withdrawn.\n");
  type("y\n");
  settle();
  EXPECT_EQ(answers_, 0);
  presenter_->dismiss();  // nothing open: no second line
  EXPECT_EQ(out_.str(),
            question("Bo", "987 654") + "The request from \u201CBo\u201D was withdrawn.\n");
}

TEST_F(TerminalPromptTest, SecondQuestionWhileOneIsOpenIsDeclinedAtOnce) {
  ask("First");
  bool secondAnswer = true;
  int secondAnswers = 0;
  auto second = std::make_shared<PairingRequest>(Uuid::random(), "Second", "000000", nullptr);
  presenter_->present(*second, [&](bool approved) {
    ++secondAnswers;
    secondAnswer = approved;
  });
  clock_.runUntilIdle();
  EXPECT_EQ(secondAnswers, 1);
  EXPECT_FALSE(secondAnswer);
  EXPECT_EQ(answers_, 0);
  clock_.advance(pairingAnswerGuard);
  type("y\n");
  ASSERT_TRUE(runUntil([&] { return answers_ > 0; }));
  EXPECT_EQ(answer_, true);
}

// A line typed ahead, or as the question appears, answers nothing; it is asked again, once.
TEST_F(TerminalPromptTest, LinesReadInTheFirstSecondAnswerNothing) {
  using std::chrono::milliseconds;
  // Typed before the question, and still waiting on the busy main queue when it is asked.
  type("y\n");
  ASSERT_TRUE(runUntil([&] { return clock_.pendingCount() > 0; }, false));
  ask("Stranger", "123456");
  const TimePoint asked = clock_.now();
  settle();
  // As the question appears, and just before the second is up.
  type("yes\n");
  settle();
  clock_.advanceTo(asked + pairingAnswerGuard - milliseconds(1));
  type("Y\n");
  settle();
  EXPECT_EQ(answers_, 0);
  EXPECT_EQ(out_.str(), question("Stranger", "123 456") +
                            "That line came too soon after the question and was ignored.\n"
                            "Allow? [y/N]\n");

  clock_.advanceTo(asked + pairingAnswerGuard);
  type("n\n");
  ASSERT_TRUE(runUntil([&] { return answers_ > 0; }));
  EXPECT_EQ(answer_, false);

  // The next question has a guard of its own, and says so again.
  out_.str("");
  ask("Next", "654321");
  type("y\n");
  settle();
  EXPECT_EQ(answers_, 1);
  EXPECT_EQ(out_.str(), question("Next", "654 321") +
                            "That line came too soon after the question and was ignored.\n"
                            "Allow? [y/N]\n");
}

TEST(TerminalSafeTest, QuotesStayAndControlCharactersAreReplaced) {
  const std::string replacement = "\uFFFD";
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"Anna's \"work\" phone", "Anna's \"work\" phone"},
      {"\u201CQuoted\u201D", "\u201CQuoted\u201D"},
      {"Zoë's phone", "Zoë's phone"},
      {"evil\x1b[2Jname", "evil" + replacement + "[2Jname"},
      {"two\nlines\r", "two" + replacement + "lines" + replacement},
      {"del\x7f", "del" + replacement},
      {"c1\xc2\x9bx", "c1" + replacement + "x"},
      // Bidirectional and other format controls would reorder the question or hide in it.
      {"evil\u202Eenohp", "evil" + replacement + "enohp"},
      {"\u2066a\u2069\u200B\u200F\uFEFF",
       replacement + "a" + replacement + replacement + replacement + replacement},
      {"not utf-8 \xff", "not utf-8 " + replacement},
      // Joiners move nothing; emoji sequences need them.
      {"\U0001F468\u200D\U0001F469 phone", "\U0001F468\u200D\U0001F469 phone"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminalSafe(c.name), c.shown) << c.name;
  }
}

}  // namespace
}  // namespace tapdeck
