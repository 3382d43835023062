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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <string>
#include <thread>

#include "core/log.hpp"
#include "platform/files/atomic_file.hpp"

namespace tapdeck {
namespace {

constexpr const char* showWelcomeRequest = "show-welcome";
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

// One request line, one answer line.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(asio::local::stream_protocol::socket socket, InstanceMode mode,
             std::function<void()> showWelcome, std::weak_ptr<bool> alive)
      : socket_(std::move(socket)),
        mode_(mode),
        showWelcome_(std::move(showWelcome)),
        alive_(std::move(alive)),
        buffer_(requestLimit) {}

  void start() {
    asio::async_read_until(socket_, buffer_, '\n',
                           [self = shared_from_this()](const std::error_code& error, std::size_t) {
                             if (!error) self->answer();
                           });
  }

 private:
  void answer() {
    std::istream stream(&buffer_);
    std::string request;
    std::getline(stream, request);
    if (request == showWelcomeRequest) {
      if (mode_ == InstanceMode::windowed) {
        if (!alive_.expired()) showWelcome_();
        reply_ = "shown\n";
      } else {
        reply_ = "headless\n";
      }
    } else {
      reply_ = "unknown request\n";
    }
    asio::async_write(socket_, asio::buffer(reply_),
                      [self = shared_from_this()](const std::error_code&, std::size_t) {});
  }

  asio::local::stream_protocol::socket socket_;
  InstanceMode mode_;
  std::function<void()> showWelcome_;
  std::weak_ptr<bool> alive_;
  asio::streambuf buffer_;
  std::string reply_;
};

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
  const auto address = socketAddress(paths.socket);
  if (!address) return std::make_error_code(std::errc::filename_too_long);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  int fd = -1;
  while (true) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return lastError();
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) break;
    const std::error_code error = lastError();
    ::close(fd);
    const bool notYet =
        error == std::errc::connection_refused || error == std::errc::no_such_file_or_directory;
    if (!notYet || std::chrono::steady_clock::now() >= deadline) return error;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A host that accepts but never answers must not hold this start forever.
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(
      std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(patience).count()));
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

  const std::string request = std::string(showWelcomeRequest) + "\n";
  std::string answer;
  std::error_code error;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    error = lastError();
  }
  char chunk[64];
  while (!error && answer.find('\n') == std::string::npos && answer.size() < requestLimit) {
    const ssize_t count = ::recv(fd, chunk, sizeof chunk, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) error = lastError();
    if (count <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(count));
  }
  ::close(fd);
  if (error) return error;
  if (answer == "shown\n") return ShowWelcomeAnswer::shown;
  if (answer == "headless\n") return ShowWelcomeAnswer::headless;
  return std::make_error_code(std::errc::protocol_error);
}

InstanceServer::InstanceServer(asio::io_context& context, std::filesystem::path socket,
                               InstanceMode mode, std::function<void()> showWelcome)
    : socket_(std::move(socket)),
      mode_(mode),
      showWelcome_(std::move(showWelcome)),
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
  alive_.reset();
  std::error_code ignored;
  acceptor_.close(ignored);
  ::unlink(socket_.c_str());
}

void InstanceServer::accept() {
  acceptor_.async_accept(
      [this, alive = std::weak_ptr<bool>(alive_)](const std::error_code& error,
                                                  asio::local::stream_protocol::socket socket) {
        if (alive.expired() || error == asio::error::operation_aborted) return;
        if (error) {
          // Retrying at once could spin (out of descriptors); a new start then says that a host
          // runs, as it would for a headless one.
          logger("app")->warn("no longer answering on {}: {}", socket_.string(), error.message());
          return;
        }
        std::make_shared<Connection>(std::move(socket), mode_, showWelcome_, alive)->start();
        accept();
      });
}

}  // namespace tapdeck
