#include "app/single_instance.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <sstream>
#include <string>
#include <thread>

#include "app/host_texts.hpp"
#include "app/terminal_pairing_presenter.hpp"

#include "core/base64.hpp"
#include "core/log.hpp"
#include "platform/files/atomic_file.hpp"

namespace tapdeck {
namespace {

constexpr const char* showWelcomeRequest = "show-welcome";
constexpr const char* answerPairingRequest = "answer-pairing";
constexpr std::size_t requestLimit = 256;
// The longest answer is a question: a 256-byte name, each byte perhaps shown as a 3-byte
// U+FFFD, in Base64, with the code and the question's number.
constexpr std::size_t replyLimit = 4096;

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

// Whoever can write to the socket's directory can put a socket of their own in its place,
// and answer for the host. So the directory must be a real directory of this user's that
// no one else may write to (forbidden: the mode bits that must be clear).
bool isOwnDirectory(const std::filesystem::path& directory, mode_t forbidden) {
  struct stat info {};
  return ::lstat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::getuid() && (info.st_mode & forbidden) == 0;
}

Result<std::filesystem::path> runtimeDirectory() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  const bool set = value != nullptr && *value != '\0' && std::filesystem::path(value).is_absolute();
  if (set && isOwnDirectory(value, S_IWGRP | S_IWOTH)) return std::filesystem::path(value);
  // Otherwise a private one of this user's in /tmp, which anyone could have created first,
  // so it is checked rather than trusted.
  const std::filesystem::path directory = "/tmp/tapdeck-" + std::to_string(::getuid());
  if (set) {
    logger("app")->warn(
        "$XDG_RUNTIME_DIR ({}) is not this user's own or others may write to it: "
        "using {} instead",
        value, directory.string());
  }
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return lastError();
  if (!isOwnDirectory(directory, 077)) return std::make_error_code(std::errc::permission_denied);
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

// Whether the peer runs as this user. The socket's mode keeps others out already; this
// holds if the file's mode or its directory's were ever loosened.
bool fromThisUser(asio::local::stream_protocol::socket& socket) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
         length == sizeof peer && peer.uid == ::getuid();
}

// The phone's name and the code travel in Base64, so that any bytes keep to their one line.
std::string base64Of(const std::string& text) {
  return base64Encode(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::string> textOfBase64(std::string_view base64) {
  auto bytes = base64Decode(base64);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

// One request line, one answer line; answering a pairing question takes one more of each:
//   -> answer-pairing            <- none | ask ID NAME CODE (NAME and CODE in Base64)
//   -> allow ID | deny ID        <- allowed | not allowed | withdrawn
// A line that does not come in time closes the connection, and so does a newer connection
// when this one is the oldest of too many that have sent nothing yet.
class InstanceServer::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(asio::local::stream_protocol::socket socket,
             std::weak_ptr<InstanceServer::Requests> requests, const InstanceLimits& limits)
      : socket_(std::move(socket)),
        requests_(std::move(requests)),
        limits_(limits),
        buffer_(requestLimit),
        deadline_(socket_.get_executor()) {}

  void start() {
    readLine(limits_.requestTimeout,
             [](Connection& self, const std::string& request) { self.answer(request); });
  }

  // Nothing asked yet: the connection a crowd of newer ones pushes out first.
  bool silent() const { return silent_; }

  void close() {
    std::error_code ignored;
    socket_.close(ignored);
    deadline_.cancel();
  }

 private:
  template <class Then>
  void readLine(std::chrono::milliseconds timeout, Then then) {
    deadline_.expires_after(timeout);
    deadline_.async_wait([weak = weak_from_this()](const std::error_code& error) {
      if (error == asio::error::operation_aborted) return;
      if (auto self = weak.lock()) self->close();
    });
    asio::async_read_until(
        socket_, buffer_, '\n',
        [self = shared_from_this(), then](const std::error_code& error, std::size_t) {
          self->deadline_.cancel();
          if (error) return;
          self->silent_ = false;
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
      reply("ask " + std::to_string(question->id) + " " + base64Of(question->deviceName) + " " +
            base64Of(question->code) + "\n");
      readLine(limits_.answerTimeout,
               [](Connection& self, const std::string& line) { self.decide(line); });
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
  const InstanceLimits limits_;
  asio::streambuf buffer_;
  std::string reply_;
  asio::steady_timer deadline_;
  bool silent_ = true;
};

namespace {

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
      if (pending_.size() >= replyLimit) return std::make_error_code(std::errc::protocol_error);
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
  // "ask ID NAME CODE"
  std::istringstream fields(*header);
  std::string word, id, name64, code64, rest;
  fields >> word >> id >> name64 >> code64;
  const auto name = textOfBase64(name64);
  const auto code = textOfBase64(code64);
  if (word != "ask" || id.empty() || !name || !code || fields >> rest) {
    return std::make_error_code(std::errc::protocol_error);
  }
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
                               InstanceMode mode, std::function<void()> showWelcome,
                               const InstanceLimits& limits)
    : socket_(std::move(socket)),
      limits_(limits),
      requests_(std::make_shared<Requests>(Requests{mode, std::move(showWelcome), {}})),
      acceptor_(context) {}

Result<std::unique_ptr<InstanceServer>> InstanceServer::start(asio::io_context& context,
                                                              const std::filesystem::path& socket,
                                                              InstanceMode mode,
                                                              std::function<void()> showWelcome,
                                                              const InstanceLimits& limits) {
  // bind() gives the socket file the umask's mode, and a chmod() after it would leave a
  // moment in which others may connect. So the socket is bound in a fresh directory that
  // only this user can enter, made 0600 there and then renamed into place. Only the lock
  // holder gets here, so whatever the rename replaces was left by a host that stopped
  // without removing it.
  std::string staging = socket.native() + ".XXXXXX";
  const std::filesystem::path bound = staging + "/s";  // the length mkdtemp keeps
  if (!socketAddress(socket) || !socketAddress(bound)) {
    return std::make_error_code(std::errc::filename_too_long);
  }
  if (::mkdtemp(staging.data()) == nullptr) return lastError();
  const std::filesystem::path stagedSocket = std::filesystem::path(staging) / "s";
  std::unique_ptr<InstanceServer> server(
      new InstanceServer(context, socket, mode, std::move(showWelcome), limits));
  std::error_code error;
  server->acceptor_.open(asio::local::stream_protocol(), error);
  if (!error) {
    server->acceptor_.bind(asio::local::stream_protocol::endpoint(stagedSocket.native()), error);
  }
  if (!error && ::chmod(stagedSocket.c_str(), 0600) != 0) error = lastError();
  if (!error) server->acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (!error && ::rename(stagedSocket.c_str(), socket.c_str()) != 0) error = lastError();
  ::unlink(stagedSocket.c_str());  // left only when something failed
  ::rmdir(staging.c_str());
  if (error) {
    server->socket_.clear();  // not this server's to remove
    return error;
  }
  server->accept();
  return server;
}

InstanceServer::~InstanceServer() {
  requests_.reset();
  std::error_code ignored;
  acceptor_.close(ignored);
  for (const auto& each : connections_) {
    if (auto connection = each.lock()) connection->close();
  }
  if (!socket_.empty()) ::unlink(socket_.c_str());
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
        // Going out of scope closes a connection that is not let in.
        if (fromThisUser(socket)) admit(std::move(socket));
        accept();
      });
}

void InstanceServer::admit(asio::local::stream_protocol::socket socket) {
  std::erase_if(connections_, [](const auto& each) { return each.expired(); });
  if (connections_.size() >= limits_.connections) {
    // The oldest connection that has asked nothing yet makes room. One that holds a pairing
    // question (a person reading it at a terminal) keeps its place, and the new one goes.
    const auto oldest =
        std::find_if(connections_.begin(), connections_.end(), [](const auto& each) {
          const auto connection = each.lock();
          return connection && connection->silent();
        });
    if (oldest == connections_.end()) return;
    oldest->lock()->close();
    connections_.erase(oldest);
  }
  auto connection = std::make_shared<Connection>(std::move(socket), requests_, limits_);
  connections_.push_back(connection);
  connection->start();
}

}  // namespace tapdeck
