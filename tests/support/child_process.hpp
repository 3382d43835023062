#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace tapdeck::testing {

// A program run as a child with pipes on its standard input, output and error. Both outputs
// are read continuously on their own threads, so the child never blocks on a full pipe, and
// kept for waitForOutput(). Every wait is bounded. A child still running at destruction is
// killed. Header-only so that benchmarks can use it too.
class ChildProcess {
 public:
  enum class Stream { out, err };
  using Duration = std::chrono::steady_clock::duration;

  // program with arguments (without argv[0]); environment entries are set on top of this
  // process's environment. Throws std::runtime_error when the program cannot be started.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment = {}) {
    int input[2], output[2], error[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 ||
        ::pipe2(error, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);

    // The child starts with default signal handling and an empty mask, whatever ours is.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> argvPointers;
    for (auto& word : argv) argvPointers.push_back(word.data());
    argvPointers.push_back(nullptr);

    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      const auto equals = text.find('=');
      if (equals == std::string_view::npos) continue;
      merged[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
    }
    for (const auto& [name, value] : environment) merged[name] = value;
    std::vector<std::string> envTexts;
    for (const auto& [name, value] : merged) envTexts.push_back(name + "=" + value);
    std::vector<char*> envPointers;
    for (auto& text : envTexts) envPointers.push_back(text.data());
    envPointers.push_back(nullptr);

    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, &attributes,
                                      argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(input[0]);
    ::close(output[1]);
    ::close(error[1]);
    if (spawned != 0) {
      ::close(input[1]);
      ::close(output[0]);
      ::close(error[0]);
      throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
    }
    input_ = input[1];
    readers_[0] = std::thread([this, fd = output[0]] { readAll(fd, Stream::out); });
    readers_[1] = std::thread([this, fd = error[0]] { readAll(fd, Stream::err); });
  }

  ~ChildProcess() {
    if (!exitStatus_) {
      ::kill(pid_, SIGKILL);
      wait(std::chrono::seconds(10));
    }
    closeInput();
    for (auto& reader : readers_) {
      if (reader.joinable()) reader.join();
    }
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  void write(std::string_view text) {
    while (!text.empty() && input_ >= 0) {
      const ssize_t written = ::write(input_, text.data(), text.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  // Waits until the stream holds text at or after position from; returns the position
  // just after it, or nothing when the time runs out or the stream ends without it.
  std::optional<std::size_t> waitForOutput(Stream stream, std::string_view text, Duration timeout,
                                           std::size_t from = 0) {
    std::unique_lock lock(mutex_);
    std::optional<std::size_t> found;
    changed_.wait_for(lock, timeout, [&] {
      const std::string& buffer = buffers_[index(stream)];
      if (from <= buffer.size()) {
        const auto at = buffer.find(text, from);
        if (at != std::string::npos) found = at + text.size();
      }
      return found.has_value() || ended_[index(stream)];
    });
    return found;
  }

  std::string output(Stream stream) const {
    std::lock_guard lock(mutex_);
    return buffers_[index(stream)];
  }

  void signal(int number) {
    if (!exitStatus_) ::kill(pid_, number);
  }

  // The exit code (128 + the signal's number when a signal ended it), or nothing while it
  // still runs after timeout. Once it has exited, its last output is read in too.
  std::optional<int> wait(Duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exitStatus_) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (done < 0 && errno != EINTR) break;
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (exitStatus_) {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::seconds(5), [&] { return ended_[0] && ended_[1]; });
    }
    return exitStatus_;
  }

 private:
  static std::size_t index(Stream stream) { return stream == Stream::out ? 0 : 1; }

  void readAll(int fd, Stream stream) {
    std::array<char, 4096> chunk;
    while (true) {
      const ssize_t count = ::read(fd, chunk.data(), chunk.size());
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      {
        std::lock_guard lock(mutex_);
        buffers_[index(stream)].append(chunk.data(), static_cast<std::size_t>(count));
      }
      changed_.notify_all();
    }
    ::close(fd);
    {
      std::lock_guard lock(mutex_);
      ended_[index(stream)] = true;
    }
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  int input_ = -1;
  std::optional<int> exitStatus_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::array<std::string, 2> buffers_;
  std::array<bool, 2> ended_{false, false};
  std::array<std::thread, 2> readers_;
};

}  // namespace tapdeck::testing
