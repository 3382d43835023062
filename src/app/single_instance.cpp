#include "app/single_instance.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <string>
#include <thread>

#include "app/host_texts.hpp"
#include "app/terminal_pairing_presenter.hpp"

#include "core/log.hpp"
#include "platform/files/atomic_file.hpp"

namespace tapdeck {
namespace {

constexpr const char* showWelcomeRequest = "show-welcome";
constexpr const char* answerPairingRequest = "answer-pairing";
constexpr std::size_t requestLimit = 256;

std::error_code lastError() { return {errno, std::generic_category()}; }

// FNV-1a: stable across builds and runs, which std::hash does not promise.
std::string hashOf(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

Result<std::filesystem::path> runtimeDirectory() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (value != nullptr && *value != '\0' && std::filesystem::path(value).is_absolute()) {
    return std::filesystem::path(value);
  }
  // Without a runtime directory: a private one of this user's in /tmp, which anyone could
  // have created first, so it is checked rather than trusted.
  const std::filesystem::path directory = "/tmp/tapdeck-" + std::to_string(::getuid());
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return lastError();
  struct stat info {};
  if (::lstat(directory.c_str(), &info) != 0) return lastError();
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return std::make_error_code(std::errc::permission_denied);
  }
  return directory;
}

std::optional<sockaddr_un> socketAddress(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

pid_t pidIn(const std::filesystem::path& lockFile) {
  std::FILE* file = std::fopen(lockFile.c_str(), "re");
  if (file == nullptr) return 0;
  long pid = 0;
  if (std::fscanf(file, "%ld", &pid) != 1) pid = 0;
  std::fclose(file);
  return static_cast<pid_t>(pid);
}

// One request line, one answer line; answering a pairing question takes one more of each:
//   -> answer-pairing            <- none | question ID, the phone's name, the code (3 lines)
//   -> allow ID | deny ID        <- allowed | not allowed | withdrawn
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(asio::local::stream_protocol::socket socket,
             std::weak_ptr<InstanceServer::Requests> requests)
      : socket_(std::move(socket)), requests_(std::move(requests)), buffer_(requestLimit) {}

  void start() {
    readLine([](Connection& self, const std::string& request) { self.answer(request); });
  }

 private:
  template <class Then>
  void readLine(Then then) {
    asio::async_read_until(
        socket_, buffer_, '\n',
        [self = shared_from_this(), then](const std::error_code& error, std::size_t) {
          if (error) return;
          std::istream stream(&self->buffer_);
          std::string line;
          std::getline(stream, line);
          then(*self, line);
        });
  }

  void reply(std::string text) {
    reply_ = std::move(text);
    asio::async_write(socket_, asio::buffer(reply_),
                      [self = shared_from_this()](const std::error_code&, std::size_t) {});
  }

  void answer(const std::string& request) {
    auto requests = requests_.lock();
    if (!requests) return;
    if (request == showWelcomeRequest) {
      if (requests->mode == InstanceMode::windowed) {
        requests->showWelcome();
        reply("shown\n");
      } else {
        reply("headless\n");
      }
    } else if (request == answerPairingRequest) {
      auto desk = requests->pairingDesk.lock();
      auto question = desk ? desk->openQuestion() : std::nullopt;
      if (!question) return reply("none\n");
      reply("question " + std::to_string(question->id) + "\n" + question->deviceName + "\n" +
            question->code + "\n");
      readLine([](Connection& self, const std::string& line) { self.decide(line); });
    } else {
      reply("unknown request\n");
    }
  }

  void decide(const std::string& line) {
    auto requests = requests_.lock();
    if (!requests) return;
    const bool approved = line.starts_with("allow ");
    if (!approved && !line.starts_with("deny ")) return reply("unknown request\n");
    std::uint64_t id = 0;
    const std::string number = line.substr(line.find(' ') + 1);
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), id);
    if (error != std::errc() || end != number.data() + number.size()) {
      return reply("unknown request\n");
    }
    auto desk = requests->pairingDesk.lock();
    if (!desk || !desk->answer(id, approved)) return reply("withdrawn\n");
    reply(approved ? "allowed\n" : "not allowed\n");
  }

  asio::local::stream_protocol::socket socket_;
  std::weak_ptr<InstanceServer::Requests> requests_;
  asio::streambuf buffer_;
  std::string reply_;
};

// A connected socket to the running host, closed when it goes.
class HostLine {
 public:
  explicit HostLine(int fd) : fd_(fd) {}
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;
  ~HostLine() { ::close(fd_); }

  // A host that accepts but never answers must not hold this process forever.
  void setTimeout(std::chrono::milliseconds patience) {
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(
        std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(patience).count()));
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  }

  std::error_code send(const std::string& line) {
    const std::string text = line + "\n";
    if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
      return lastError();
    }
    return {};
  }

  // The next line without its newline; protocol_error when the host closes first.
  Result<std::string> readLine() {
    while (true) {
      if (const auto newline = pending_.find('\n'); newline != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return line;
      }
      if (pending_.size() >= requestLimit) return std::make_error_code(std::errc::protocol_error);
      char chunk[128];
      const ssize_t count = ::recv(fd_, chunk, sizeof chunk, 0);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return lastError();
      if (count == 0) return std::make_error_code(std::errc::protocol_error);
      pending_.append(chunk, static_cast<std::size_t>(count));
    }
  }

 private:
  int fd_;
  std::string pending_;
};

// A host that has just taken the lock may not listen yet, so refused connections are
// retried for patience.
Result<std::unique_ptr<HostLine>> connectToHost(const InstancePaths& paths,
                                                std::chrono::milliseconds patience) {
  const auto address = socketAddress(paths.socket);
  if (!address) return std::make_error_code(std::errc::filename_too_long);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (true) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return lastError();
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      auto line = std::make_unique<HostLine>(fd);
      line->setTimeout(patience);
      return line;
    }
    const std::error_code error = lastError();
    ::close(fd);
    const bool notYet =
        error == std::errc::connection_refused || error == std::errc::no_such_file_or_directory;
    if (!notYet || std::chrono::steady_clock::now() >= deadline) return error;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

Result<InstancePaths> InstancePaths::forConfiguration(
    const std::filesystem::path& configDirectory) {
  auto directory = runtimeDirectory();
  if (!directory) return directory.error();
  // The host creates the directory anyway; canonical() needs it to exist to resolve links.
  (void)createDirectories(configDirectory);
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(configDirectory, error);
  if (error) canonical = std::filesystem::weakly_canonical(configDirectory);
  const std::string name = "tapdeck-" + hashOf(canonical.native());
  return InstancePaths{*directory / (name + ".lock"), *directory / (name + ".socket")};
}

Result<InstanceClaim> claimInstance(const InstancePaths& paths) {
  auto lock = FileLock::tryAcquire(paths.lockFile);
  if (lock) {
    const std::string pid = std::to_string(::getpid()) + "\n";
    const int fd = lock->descriptor();
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      logger("app")->warn("cannot write the pid into {}: {}", paths.lockFile.string(),
                          lastError().message());
    }
    InstanceClaim claim;
    claim.lock.emplace(std::move(*lock));
    return claim;
  }
  if (lock.error() != std::errc::resource_unavailable_try_again) return lock.error();
  // The holder writes its pid right after taking the lock: give it a moment.
  InstanceClaim claim;
  for (int attempt = 0; attempt < 100 && claim.runningPid == 0; ++attempt) {
    claim.runningPid = pidIn(paths.lockFile);
    if (claim.runningPid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return claim;
}

Result<ShowWelcomeAnswer> askToShowWelcome(const InstancePaths& paths,
                                           std::chrono::milliseconds patience) {
  auto host = connectToHost(paths, patience);
  if (!host) return host.error();
  if (auto error = (*host)->send(showWelcomeRequest)) return error;
  auto answer = (*host)->readLine();
  if (!answer) return answer.error();
  if (*answer == "shown") return ShowWelcomeAnswer::shown;
  if (*answer == "headless") return ShowWelcomeAnswer::headless;
  return std::make_error_code(std::errc::protocol_error);
}

Result<PairingAnswerOutcome> answerPairing(const InstancePaths& paths, std::istream& in,
                                           std::ostream& out, std::chrono::milliseconds patience) {
  auto connected = connectToHost(paths, patience);
  if (!connected) return connected.error();
  HostLine& host = **connected;
  if (auto error = host.send(answerPairingRequest)) return error;
  auto header = host.readLine();
  if (!header) return header.error();
  if (*header == "none") return PairingAnswerOutcome::noQuestion;
  static constexpr std::string_view questionPrefix = "question ";
  if (!header->starts_with(questionPrefix)) return std::make_error_code(std::errc::protocol_error);
  const std::string id = header->substr(questionPrefix.size());
  auto name = host.readLine();
  if (!name) return name.error();
  auto code = host.readLine();
  if (!code) return code.error();
  // The host made the name safe for a terminal; this side does it again rather than trust it.
  out << texts::pairingMessage(terminalSafe(*name)) << '\n'
      << texts::pairingInformative << '\n'
      << terminalSafe(*code) << '\n'
      << "Allow? [y/N]" << std::endl;
  std::string line;
  const bool approved =
      std::getline(in, line) && !line.empty() && (line[0] == 'y' || line[0] == 'Y');
  if (auto error = host.send((approved ? "allow " : "deny ") + id)) return error;
  auto result = host.readLine();
  if (!result) return result.error();
  if (*result == "allowed") return PairingAnswerOutcome::allowed;
  if (*result == "not allowed") return PairingAnswerOutcome::declined;
  if (*result == "withdrawn") return PairingAnswerOutcome::withdrawn;
  return std::make_error_code(std::errc::protocol_error);
}

InstanceServer::InstanceServer(asio::io_context& context, std::filesystem::path socket,
                               InstanceMode mode, std::function<void()> showWelcome)
    : socket_(std::move(socket)),
      requests_(std::make_shared<Requests>(Requests{mode, std::move(showWelcome), {}})),
      acceptor_(context) {}

Result<std::unique_ptr<InstanceServer>> InstanceServer::start(asio::io_context& context,
                                                              const std::filesystem::path& socket,
                                                              InstanceMode mode,
                                                              std::function<void()> showWelcome) {
  if (!socketAddress(socket)) return std::make_error_code(std::errc::filename_too_long);
  // Only the lock holder gets here, so whatever is at the path was left by a host that
  // stopped without removing it.
  if (::unlink(socket.c_str()) != 0 && errno != ENOENT) return lastError();
  std::unique_ptr<InstanceServer> server(
      new InstanceServer(context, socket, mode, std::move(showWelcome)));
  std::error_code error;
  server->acceptor_.open(asio::local::stream_protocol(), error);
  if (!error)
    server->acceptor_.bind(asio::local::stream_protocol::endpoint(socket.native()), error);
  if (!error) server->acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) return error;
  server->accept();
  return server;
}

InstanceServer::~InstanceServer() {
  requests_.reset();
  std::error_code ignored;
  acceptor_.close(ignored);
  ::unlink(socket_.c_str());
}

void InstanceServer::setPairingDesk(std::weak_ptr<PairingDesk> desk) {
  requests_->pairingDesk = std::move(desk);
}

void InstanceServer::accept() {
  acceptor_.async_accept(
      [this, requests = std::weak_ptr<Requests>(requests_)](
          const std::error_code& error, asio::local::stream_protocol::socket socket) {
        if (requests.expired() || error == asio::error::operation_aborted) return;
        if (error) {
          // Retrying at once could spin (out of descriptors); a new start then says that a host
          // runs, as it would for a headless one.
          logger("app")->warn("no longer answering on {}: {}", socket_.string(), error.message());
          return;
        }
        std::make_shared<Connection>(std::move(socket), requests)->start();
        accept();
      });
}

}  // namespace tapdeck
