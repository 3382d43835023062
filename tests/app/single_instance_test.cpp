#include "app/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <cstdlib>
#include <cstring>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/temporary_directory.hpp"

namespace tapdeck {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TemporaryDirectory;

constexpr uid_t otherUid = 65534;  // nobody

// XDG_RUNTIME_DIR set for one test, put back afterwards.
class RuntimeDirectoryVariable {
 public:
  explicit RuntimeDirectoryVariable(const std::filesystem::path& value) {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    ::setenv("XDG_RUNTIME_DIR", value.c_str(), 1);
  }
  ~RuntimeDirectoryVariable() {
    if (old_) {
      ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

// A connected socket to path; -errno when connecting fails.
int connectTo(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    return -error;
  }
  return fd;
}

// Whether the host has closed fd's connection, waiting up to within for it.
bool closedByHost(int fd, std::chrono::milliseconds within) {
  pollfd entry{fd, POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(within.count())) != 1) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// What a second start hears; nullopt when it hears nothing.
std::optional<ShowWelcomeAnswer> welcomeAnswer(const InstancePaths& paths) {
  auto answer = askToShowWelcome(paths, 2s);
  if (!answer) return std::nullopt;
  return *answer;
}

// One open question; records the answers it gets.
class OneQuestionDesk final : public PairingDesk {
 public:
  explicit OneQuestionDesk(std::string name) : name_(std::move(name)) {}
  std::optional<Question> openQuestion() const override {
    if (answered_) return std::nullopt;
    return Question{7, name_, "123 456"};
  }
  bool answer(std::uint64_t id, bool approved) override {
    if (answered_ || id != 7) return false;
    answered_ = approved;
    return true;
  }
  std::optional<bool> answered() const { return answered_; }

 private:
  std::string name_;
  std::optional<bool> answered_;
};

// A headless host's end of the socket in a private runtime directory, served on a thread of
// its own, as the host's main queue does.
class InstanceSocketTest : public ::testing::Test {
 protected:
  InstanceSocketTest() { std::filesystem::create_directory(runtime()); }
  ~InstanceSocketTest() override {
    onServerThread([&] { server_.reset(); });
    context_.stop();  // whatever connection is still open
    if (thread_.joinable()) thread_.join();
    for (int fd : fds_) ::close(fd);
  }

  std::filesystem::path runtime() const { return root_.path() / "runtime"; }
  InstancePaths paths() const {
    return {runtime() / "tapdeck-test.lock", runtime() / "tapdeck-test.socket"};
  }

  ::testing::AssertionResult serve(const std::filesystem::path& socket,
                                   const InstanceLimits& limits = {}) {
    auto started = InstanceServer::start(context_, socket, InstanceMode::headless, {}, limits);
    if (!started) return ::testing::AssertionFailure() << started.error().message();
    server_ = std::move(*started);
    thread_ = std::thread([this] { context_.run(); });
    return ::testing::AssertionSuccess();
  }

  void onServerThread(std::function<void()> work) {
    if (!thread_.joinable()) return work();
    std::promise<void> done;
    asio::post(context_, [&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }

  int keep(int fd) {
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }

  TemporaryDirectory root_{"tapdeck-instance"};
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{context_.get_executor()};
  std::unique_ptr<InstanceServer> server_;
  std::thread thread_;
  std::vector<int> fds_;
};

TEST_F(InstanceSocketTest, TheSocketIsTheUsersAloneWhateverTheUmask) {
  const mode_t old = ::umask(0);
  const bool served = serve(paths().socket);
  ::umask(old);
  ASSERT_TRUE(served);
  struct stat info {};
  ASSERT_EQ(::lstat(paths().socket.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // Bound elsewhere and renamed into place: nothing else is left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(runtime()), {}), 1);
  EXPECT_EQ(welcomeAnswer(paths()), ShowWelcomeAnswer::headless);
}

// The socket goes to /tmp/tapdeck-<uid> unless $XDG_RUNTIME_DIR is a directory of this
// user's that no one else may write to.
TEST_F(InstanceSocketTest, AnUnsafeRuntimeDirectoryIsPassedOverForThePrivateOne) {
  const std::filesystem::path fallback = "/tmp/tapdeck-" + std::to_string(::getuid());
  const bool fallbackExisted = std::filesystem::exists(fallback);
  const std::filesystem::path config = root_.path() / "config";
  std::filesystem::create_directory(root_.path() / "real");
  struct Case {
    const char* what;
    mode_t mode;
    bool otherOwner;
    bool link;
    bool used;
  };
  const Case cases[] = {
      {"private", 0700, false, false, true},
      {"readable by others", 0755, false, false, true},
      {"group-writable", 0770, false, false, false},
      {"world-writable", 0777, false, false, false},
      {"sticky and world-writable, as /tmp", 01777, false, false, false},
      {"another user's", 0700, true, false, false},
      {"a link to a private directory", 0700, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.otherOwner && ::getuid() != 0) {
      std::cout << "[   NOTE   ] skipped \"" << c.what << "\": chown needs root\n";
      continue;
    }
    const std::filesystem::path directory = root_.path() / "runtime-case";
    std::filesystem::remove_all(directory);
    if (c.link) {
      std::filesystem::create_directory_symlink(root_.path() / "real", directory);
      ::chmod((root_.path() / "real").c_str(), c.mode);
    } else {
      std::filesystem::create_directory(directory);
      ASSERT_EQ(::chmod(directory.c_str(), c.mode), 0);
      if (c.otherOwner) {
        ASSERT_EQ(::chown(directory.c_str(), otherUid, otherUid), 0);
      }
    }
    RuntimeDirectoryVariable variable(directory);
    auto paths = InstancePaths::forConfiguration(config);
    ASSERT_TRUE(paths) << paths.error().message();
    EXPECT_EQ(paths->socket.parent_path(), c.used ? directory : fallback);
  }

  // The host serves there, and a second start finds it.
  RuntimeDirectoryVariable variable(runtime());
  ASSERT_EQ(::chmod(runtime().c_str(), 0777), 0);
  auto paths = InstancePaths::forConfiguration(config);
  ASSERT_TRUE(paths);
  ASSERT_EQ(paths->socket.parent_path(), fallback);
  struct stat info {};
  ASSERT_EQ(::lstat(fallback.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_TRUE(serve(paths->socket));
  EXPECT_EQ(welcomeAnswer(*paths), ShowWelcomeAnswer::headless);
  EXPECT_TRUE(std::filesystem::is_empty(runtime()));
  onServerThread([&] { server_.reset(); });
  EXPECT_FALSE(std::filesystem::exists(paths->socket));
  if (!fallbackExisted) std::filesystem::remove(fallback);
}

// Another user connects with `setpriv`: refused by the socket's mode, and dropped unanswered
// by the uid check where the mode has been loosened.
TEST_F(InstanceSocketTest, APeerOfAnotherUserIsTurnedAway) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root, to connect as another user with setpriv";
  for (const char* program : {"/usr/bin/setpriv", "/usr/bin/python3"}) {
    if (::access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
  }
  // Others may pass through (not list, not write) on the way to the socket.
  ASSERT_EQ(::chmod(root_.path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(runtime().c_str(), 0711), 0);
  ASSERT_TRUE(serve(paths().socket));

  // Connects, asks what a second start asks, and prints what came back.
  const std::string client =
      "import socket, sys\n"
      "s = socket.socket(socket.AF_UNIX)\n"
      "try:\n"
      "    s.connect(sys.argv[1])\n"
      "except OSError as e:\n"
      "    print('refused', e.errno); sys.exit(0)\n"
      "s.settimeout(10)\n"
      "try:\n"
      "    s.sendall(b'show-welcome\\n'); print('answered', repr(s.recv(100)))\n"
      "except OSError as e:\n"
      "    print('dropped', e.errno)\n";
  auto ask = [&](bool asOther) {
    std::vector<std::string> words;
    if (asOther) {
      words = {"--reuid=" + std::to_string(otherUid), "--regid=" + std::to_string(otherUid),
               "--clear-groups", "/usr/bin/python3"};
    }
    words.insert(words.end(), {"-c", client, paths().socket.string()});
    ChildProcess child(asOther ? "/usr/bin/setpriv" : "/usr/bin/python3", words);
    EXPECT_EQ(child.wait(10s), 0) << child.output(ChildProcess::Stream::err);
    return child.output(ChildProcess::Stream::out);
  };
  EXPECT_EQ(ask(false), "answered b'headless\\n'\n");
  EXPECT_EQ(ask(true), "refused " + std::to_string(EACCES) + "\n");
  ASSERT_EQ(::chmod(paths().socket.c_str(), 0666), 0);
  // Closed unanswered: the peer may see the end, or a broken pipe if that came first.
  const std::string dropped = ask(true);
  EXPECT_TRUE(dropped == "answered b''\n" || dropped == "dropped " + std::to_string(EPIPE) + "\n" ||
              dropped == "dropped " + std::to_string(ECONNRESET) + "\n")
      << dropped;
  EXPECT_EQ(ask(false), "answered b'headless\\n'\n");
}

TEST_F(InstanceSocketTest, IdleConnectionsAreBoundedAndTimedOut) {
  const InstanceLimits limits{3, 500ms, 10s};
  auto desk = std::make_shared<OneQuestionDesk>("Anna's phone");
  ASSERT_TRUE(serve(paths().socket, limits));
  onServerThread([&] { server_->setPairingDesk(desk); });

  // One client is answering the question, as a person at a terminal does.
  const int answering = keep(connectTo(paths().socket));
  ASSERT_GE(answering, 0);
  const std::string request = "answer-pairing\n";
  ASSERT_EQ(::send(answering, request.data(), request.size(), 0), ssize_t(request.size()));
  char question[512];
  ASSERT_GT(::recv(answering, question, sizeof question, 0), 0);

  // Silent ones beyond the bound push out the oldest silent ones.
  std::vector<int> silent;
  for (int i = 0; i < 6; ++i) {
    silent.push_back(keep(connectTo(paths().socket)));
    ASSERT_GE(silent.back(), 0);
  }
  EXPECT_EQ(welcomeAnswer(paths()), ShowWelcomeAnswer::headless);
  // The bound is 3: the answering client, and the last silent one beside the real request.
  for (std::size_t i = 0; i < silent.size(); ++i) {
    EXPECT_EQ(closedByHost(silent[i], 0ms), i + 1 < silent.size()) << "silent connection " << i;
  }
  EXPECT_TRUE(closedByHost(silent.back(), limits.requestTimeout + 5s));

  // The answering one kept its place through all that, and within its own time.
  const std::string allow = "allow 7\n";
  ASSERT_EQ(::send(answering, allow.data(), allow.size(), 0), ssize_t(allow.size()));
  char reply[64] = {};
  ASSERT_GT(::recv(answering, reply, sizeof reply - 1, 0), 0);
  EXPECT_STREQ(reply, "allowed\n");
  onServerThread([&] { EXPECT_EQ(desk->answered(), true); });
}

// Whatever the phone calls itself, `tapdeck --answer-pairing` shows it inert and answers.
TEST_F(InstanceSocketTest, AnyNameRoundTripsThroughTheAnsweringTerminal) {
  std::string controls;
  for (int i = 0; i < 256; ++i) controls += static_cast<char>(1 + i % 31);
  struct Case {
    const char* what;
    std::string name;
    std::string shownName;
    const char* typed;
    PairingAnswerOutcome outcome;
  };
  const Case cases[] = {
      {"plain, allowed", "Anna's phone", "Anna's phone", "y\n", PairingAnswerOutcome::allowed},
      {"controls, allowed", controls,
       [] {
         std::string shown;
         for (int i = 0; i < 256; ++i) shown += "\uFFFD";
         return shown;
       }(),
       "y\n", PairingAnswerOutcome::allowed},
      {"controls, refused", "a\nb\rc\x7f", "a\uFFFDb\uFFFDc\uFFFD", "n\n",
       PairingAnswerOutcome::declined},
      {"bidi override, refused", "evil\u202Eenohp\u2066", "evil\uFFFDenohp\uFFFD", "\n",
       PairingAnswerOutcome::declined},
  };
  ASSERT_TRUE(serve(paths().socket));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto desk = std::make_shared<OneQuestionDesk>(c.name);
    onServerThread([&] { server_->setPairingDesk(desk); });
    std::istringstream typed(c.typed);
    std::ostringstream shown;
    auto outcome = answerPairing(paths(), typed, shown, 2s);
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(*outcome, c.outcome);
    onServerThread(
        [&] { EXPECT_EQ(desk->answered(), c.outcome == PairingAnswerOutcome::allowed); });
    EXPECT_NE(shown.str().find("\u201C" + c.shownName + "\u201D"), std::string::npos)
        << shown.str();
    EXPECT_NE(shown.str().find("123 456"), std::string::npos) << shown.str();
  }
}

}  // namespace
}  // namespace tapdeck
