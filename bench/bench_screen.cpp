// The screen's two halves on this machine, in one run, so that their ratio means something:
//   Encode          the H.264 encoder alone (libx264 as the host sets it up), a frame at a time
//                   from submission to its handler, on pictures that move all over every frame
//   CaptureConvert  one capture on a private Xvfb of that size: DAMAGE read, MIT-SHM read,
//                   BGRA → I420 at the display's own size; the screen changes before each
//   ScaleConvert    1920×1080 BGRA to 1280×720 I420 as the capture does it (scale the BGRA,
//                   then convert), beside ConvertScale (convert, then scale the three planes)
//   Stream          the real host (`tapdeck --headless --platform linux`) on a private Xvfb of
//                   that size, a picture on it that changes faster than the capture (a moving
//                   square, or the whole screen scrolling), and a phone in this process
//                   acknowledging every packet at once: frames per second counted from the packets
//                   as they arrive, per second of the measurement after a 3 s warm-up (median and
//                   lowest second), and the host's CPU use; from the host's timing probe
//                   (src/core/timing_probe.hpp), per packet of the measurement: the latency from
//                   the start of its grab to its last byte written to the socket (median and
//                   99th percentile), the encoder's time (submission to output, median) and the
//                   rest of the latency, outside the encoder (median, and its ratio to the
//                   encoder's); TAPDECK_BENCH_STREAM_UNPROBED=1 leaves the probe off (its
//                   records grow with every packet, which a run about memory must not see).
//                   10 s unless
//                   TAPDECK_BENCH_STREAM_SECONDS says otherwise (30 for the figures the targets are
//                   stated over).
// Per-frame medians in milliseconds are the counters; at the end the ratio of capture and
// conversion to encoding at each size, the figure the time outside the encoder is held to,
// and the streamed frame rate beside the rate the encoder alone reaches.
#include <benchmark/benchmark.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/remote_client.hpp"
#include "platform/avcodec/avcodec_video_encoder.hpp"
#include "platform/video/bgra_frame_converter.hpp"
#include "platform/x11/capture/screen_grabber.hpp"
#include "protocol/client_message.hpp"
#include "protocol/server_message.hpp"
#include "support/host_process.hpp"
#include "support/pair_in_process.hpp"
#include "support/private_x_server.hpp"
#include "support/process_cpu.hpp"
#include "support/temporary_directory.hpp"
#include "support/test_picture.hpp"
#include "x11/screen_test_display.hpp"

namespace tapdeck {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Median milliseconds per frame of each row, for the ratios at the end.
std::map<std::string, double>& medians() {
  static std::map<std::string, double> values;
  return values;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  const auto at = std::min(values.size() - 1,
                           static_cast<std::size_t>(fraction * static_cast<double>(values.size())));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

void record(benchmark::State& state, const std::string& row, const std::vector<double>& times) {
  const double value = median(times);
  state.counters["median_ms"] = value;
  medians()[row] = value;
}

std::string sizeName(benchmark::State& state) {
  return std::to_string(state.range(0)) + "x" + std::to_string(state.range(1));
}

// Pictures in which everything moves: the test picture shifted sideways a little more each
// frame, as when a window is dragged or a page scrolls, with a patch of noise.
std::vector<VideoFramePtr> movingPictures(int width, int height, int count) {
  const auto base = testing::makeTestPicture(width, height);
  std::vector<VideoFramePtr> pictures;
  for (int index = 0; index < count; ++index) {
    auto picture = std::make_shared<VideoFrame>(*base);
    auto shift = [](std::vector<std::uint8_t>& plane, int planeWidth, int by) {
      for (std::size_t row = 0; row < plane.size(); row += static_cast<std::size_t>(planeWidth)) {
        std::rotate(plane.begin() + static_cast<std::ptrdiff_t>(row),
                    plane.begin() + static_cast<std::ptrdiff_t>(row) + by % planeWidth,
                    plane.begin() + static_cast<std::ptrdiff_t>(row) + planeWidth);
      }
    };
    shift(picture->y, width, index * 8);
    // And a 256×256 patch of fresh noise, as a playing video would bring.
    std::uint32_t seed = 2463534242u + static_cast<std::uint32_t>(index);
    for (int row = 0; row < std::min(height, 256); ++row) {
      for (int column = 0; column < std::min(width, 256); ++column) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        picture->y[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(column)] = static_cast<std::uint8_t>(seed);
      }
    }
    shift(picture->u, width / 2, index * 4);
    shift(picture->v, width / 2, index * 4);
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

void Encode(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  EncoderSettings settings;
  settings.width = width;
  settings.height = height;
  settings.averageBitRate = std::int64_t{width} * height * 3;
  AvcodecVideoEncoderFactory factory;
  auto made = factory.make(settings);
  if (!made.encoder) {
    state.SkipWithError(made.error.c_str());
    return;
  }
  const auto pictures = movingPictures(width, height, 60);
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::size_t bytes = 0;
  std::vector<double> times;
  std::int64_t frame = 0;
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    finished = false;
    made.encoder->encode(pictures[static_cast<std::size_t>(frame) % pictures.size()],
                         std::chrono::microseconds(frame * 16667), false,
                         [&](int, std::optional<EncodedFrame> encoded) {
                           std::lock_guard lock(mutex);
                           if (encoded) bytes += encoded->sample.size();
                           finished = true;
                           done.notify_one();
                         });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
    times.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
    ++frame;
  }
  record(state, "Encode/" + sizeName(state), times);
  state.counters["kB_per_frame"] = static_cast<double>(bytes) / 1000.0 / static_cast<double>(frame);
}

void CaptureConvert(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  testing::PrivateXServer server(std::nullopt, sizeName(state));
  if (server.display().empty()) {
    state.SkipWithError("Xvfb did not come up");
    return;
  }
  testing::ScreenPainter painter(server.display());
  std::string error;
  auto grabber = X11ScreenGrabber::open(X11Display(server.display()), error);
  if (!grabber) {
    state.SkipWithError(error.c_str());
    return;
  }
  BgraFrameConverter converter(width, height);
  std::vector<double> times;
  std::uint32_t step = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A change over the whole screen, handled by the server before the clock starts.
    painter.fill(0, 0, width, height, 0x102030 + step++ * 0x030507);
    state.ResumeTiming();
    const auto start = SteadyClock::now();
    if (grabber->hasChanges()) {
      if (auto image = grabber->grab()) {
        benchmark::DoNotOptimize(
            converter.convert(image->pixels, image->stride, image->width, image->height));
      }
    }
    times.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
  }
  record(state, "CaptureConvert/" + sizeName(state), times);
  state.counters["shared_memory"] = grabber->usesSharedMemory() ? 1 : 0;
}

std::vector<std::uint8_t> bgraPicture(int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t index = 0; index < pixels.size(); ++index) {
    pixels[index] = static_cast<std::uint8_t>(index * 7 / 5);
  }
  return pixels;
}

void ScaleConvert(benchmark::State& state) {
  const auto pixels = bgraPicture(1920, 1080);
  BgraFrameConverter converter(1280, 720);
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    benchmark::DoNotOptimize(converter.convert(pixels.data(), 1920 * 4, 1920, 1080));
    times.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
  }
  record(state, "ScaleConvert", times);
}

void ConvertScale(benchmark::State& state) {
  const auto pixels = bgraPicture(1920, 1080);
  VideoFrame full;
  full.y.resize(1920 * 1080);
  full.u.resize(960 * 540);
  full.v.resize(960 * 540);
  VideoFrame frame;
  frame.y.resize(1280 * 720);
  frame.u.resize(640 * 360);
  frame.v.resize(640 * 360);
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    libyuv::ARGBToI420(pixels.data(), 1920 * 4, full.y.data(), 1920, full.u.data(), 960,
                       full.v.data(), 960, 1920, 1080);
    libyuv::I420Scale(full.y.data(), 1920, full.u.data(), 960, full.v.data(), 960, 1920, 1080,
                      frame.y.data(), 1280, frame.u.data(), 640, frame.v.data(), 640, 1280, 720,
                      libyuv::kFilterBilinear);
    benchmark::DoNotOptimize(frame.y.data());
    times.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
  }
  record(state, "ConvertScale", times);
}

// Seconds measured after the warm-up.
int streamSeconds() {
  const char* text = std::getenv("TAPDECK_BENCH_STREAM_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 10;
}
constexpr auto streamWarmUp = std::chrono::seconds(3);
constexpr auto patience = std::chrono::seconds(30);

using testing::cpuSeconds;

// Per screen packet of the host's timing probe, milliseconds: grab start to last byte written,
// and encoder submission to output. Packets of the measurement only, and only those seen at
// every step (a refresh of an old picture has no grab of its own).
struct PacketTimings {
  std::vector<double> latency;
  std::vector<double> encoder;
  std::size_t partial = 0;
};

PacketTimings readPacketTimings(const std::filesystem::path& file, SteadyClock::time_point from) {
  const auto since =
      std::chrono::duration_cast<std::chrono::nanoseconds>(from.time_since_epoch()).count();
  PacketTimings timings;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind;
    std::uint32_t frame = 0;
    std::int64_t grabbed = 0, submitted = 0, encoded = 0, handed = 0, written = 0;
    if (!(words >> kind) || kind != "screen") continue;
    words >> frame >> grabbed >> submitted >> encoded >> handed >> written;
    if (submitted < since) continue;
    if (grabbed == 0 || submitted == 0 || encoded == 0 || handed == 0 || written == 0) {
      ++timings.partial;
      continue;
    }
    timings.latency.push_back(static_cast<double>(written - grabbed) / 1e6);
    timings.encoder.push_back(static_cast<double>(encoded - submitted) / 1e6);
  }
  return timings;
}

// What the Stream rows draw, on a connection and thread of their own, faster than the
// capture's 60 frames per second so that every capture finds a change.
enum class Motion {
  // A 256×256 square crossing the screen 8 pixels every 8 ms, its colour changing as it
  // goes: little for the encoder.
  square,
  // The whole screen, a gradient with noise in blue, scrolled 8 pixels left every 14 ms
  // with a fresh strip of noise coming in on the right, as the Encode rows' pictures move.
  scroll,
};

class ChangingPicture {
 public:
  ChangingPicture(const std::string& display, int width, int height, Motion motion)
      : thread_([=, this] { run(display, width, height, motion); }) {}
  ~ChangingPicture() {
    running_ = false;
    thread_.join();
  }

 private:
  void run(const std::string& display, int width, int height, Motion motion) {
    testing::ScreenPainter painter(display);
    xcb_connection_t* c = painter.connection();
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, painter.root(), 0, nullptr);
    std::uint32_t seed = 2463534242u;
    const auto noise = [&seed] {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      return static_cast<std::uint8_t>(seed);
    };
    // Draws columns [left, left + count) of the gradient with fresh noise, in strips of rows
    // that keep each request under the server's size limit.
    std::vector<std::uint8_t> pixels;
    const auto drawColumns = [&](int left, int count) {
      const int rows = std::max(1, 65536 / count);
      for (int top = 0; top < height; top += rows) {
        const int strip = std::min(rows, height - top);
        pixels.resize(static_cast<std::size_t>(count) * strip * 4);
        for (int row = 0; row < strip; ++row) {
          for (int column = 0; column < count; ++column) {
            std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(row) * count + column) * 4];
            pixel[0] = noise();
            pixel[1] = static_cast<std::uint8_t>((top + row) * 255 / height);
            pixel[2] = static_cast<std::uint8_t>((left + column) * 255 / width);
            pixel[3] = 0;
          }
        }
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, painter.root(), gc,
                      static_cast<std::uint16_t>(count), static_cast<std::uint16_t>(strip),
                      static_cast<std::int16_t>(left), static_cast<std::int16_t>(top), 0, 24,
                      static_cast<std::uint32_t>(pixels.size()), pixels.data());
      }
    };
    if (motion == Motion::scroll) drawColumns(0, width);
    constexpr int side = 256, shift = 8;
    const int travel = std::max(1, width - side);
    const int top = std::max(0, (height - side) / 2);
    const auto period = std::chrono::milliseconds(motion == Motion::square ? 8 : 14);
    auto next = SteadyClock::now();
    int x = 0;
    for (std::uint32_t step = 0; running_; ++step) {
      if (motion == Motion::square) {
        painter.fill(x, top, side, side, 0x203040);
        x = static_cast<int>(step * shift % static_cast<std::uint32_t>(travel));
        painter.fill(x, top, side, side, 0x808080 + (step * 0x050301 & 0x7f7f7f));
      } else {
        xcb_copy_area(c, painter.root(), painter.root(), gc, shift, 0, 0, 0,
                      static_cast<std::uint16_t>(width - shift),
                      static_cast<std::uint16_t>(height));
        drawColumns(width - shift, shift);
        painter.sync();
      }
      next += period;
      std::this_thread::sleep_until(next);
    }
    xcb_free_gc(c, gc);
  }

  std::atomic<bool> running_{true};
  std::thread thread_;
};

void Stream(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  testing::PrivateXServer server(std::nullopt, sizeName(state));
  if (server.display().empty()) {
    state.SkipWithError("Xvfb did not come up");
    return;
  }
  testing::TemporaryDirectory root("tapdeck-bench-screen");
  testing::XdgHome home{root.path()};
  const bool probed = std::getenv("TAPDECK_BENCH_STREAM_UNPROBED") == nullptr;
  const auto timingFile = root.path() / "timings.txt";
  std::unique_ptr<testing::HostProcess> host;
  ClientConnection::Options resume;
  try {
    host = testing::startDesktopHost(TAPDECK_HOST_BINARY, home, server.display(), root.path(),
                                     {{"TAPDECK_TIMING_FILE", probed ? timingFile.string() : ""}});
    resume = testing::pairInProcess(*host, "Bench Phone", patience);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  const auto motion = static_cast<Motion>(state.range(2));
  ChangingPicture picture(server.display(), width, height, motion);
  RemoteClient phone({"127.0.0.1", host->port()}, resume);
  if (!phone.waitForEstablished(patience)) {
    state.SkipWithError("the phone did not resume");
    return;
  }
  phone.send(ClientMessage::StartScreen{width, height});

  const auto seconds = streamSeconds();
  std::vector<SteadyClock::time_point> arrivals;
  std::size_t bytes = 0;
  std::int64_t keyframes = 0;
  std::string failure;
  SteadyClock::time_point measured;
  double cpuAtStart = 0;
  for (auto _ : state) {
    const auto begin = SteadyClock::now();
    measured = begin + streamWarmUp;
    const auto end = measured + std::chrono::seconds(seconds);
    bool warm = false;
    for (auto now = begin; now < end && failure.empty(); now = SteadyClock::now()) {
      if (!warm && now >= measured) {
        warm = true;
        cpuAtStart = cpuSeconds(host->process().pid());
      }
      auto event = phone.next(std::chrono::milliseconds(20));
      if (!event) continue;
      if (const auto* screen = std::get_if<ClientConnection::ScreenReceived>(&*event)) {
        phone.send(ClientMessage::ScreenAck{screen->packet.frame});
        const auto arrived = SteadyClock::now();
        if (arrived < measured) continue;
        arrivals.push_back(arrived);
        bytes += screen->packet.sample.size();
        keyframes += screen->packet.isKeyframe ? 1 : 0;
      } else if (const auto* received = std::get_if<ClientConnection::Received>(&*event)) {
        if (received->message.as<ServerMessage::ScreenUnavailable>()) {
          failure = "the host cannot stream its screen";
        }
      } else if (std::holds_alternative<ClientConnection::Closed>(*event)) {
        failure = "the host closed the connection";
      }
    }
  }
  const double cpu = cpuSeconds(host->process().pid()) - cpuAtStart;
  phone.send(ClientMessage::StopScreen{});
  // The host's own statistics lines (every 3 s): its encoding time, the acknowledgements'
  // round trip, key frames and skipped frames.
  std::istringstream log(host->process().output(testing::ChildProcess::Stream::err));
  for (std::string line; std::getline(log, line);) {
    if (line.find(" fps, ") != std::string::npos) std::cerr << "  host: " << line << "\n";
  }
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  // The probe writes its file as the host stops.
  if (host->stop() != 0) {
    state.SkipWithError("the host did not stop cleanly");
    return;
  }
  const PacketTimings timed = readPacketTimings(timingFile, measured);
  std::vector<double> outside(timed.latency.size());
  for (std::size_t i = 0; i < outside.size(); ++i) outside[i] = timed.latency[i] - timed.encoder[i];
  const double encoderMedian = median(timed.encoder);
  state.counters["latency_median_ms"] = median(timed.latency);
  state.counters["latency_p99_ms"] = percentile(timed.latency, 0.99);
  state.counters["encoder_median_ms"] = encoderMedian;
  state.counters["outside_median_ms"] = median(outside);
  state.counters["outside_per_encoder"] = encoderMedian > 0 ? median(outside) / encoderMedian : 0;
  state.counters["timed_packets"] = static_cast<double>(timed.latency.size());
  state.counters["untimed_packets"] = static_cast<double>(timed.partial);
  std::vector<double> perSecond(static_cast<std::size_t>(seconds), 0.0);
  for (const auto& arrival : arrivals) {
    const auto second = static_cast<std::size_t>(
        std::chrono::duration_cast<std::chrono::seconds>(arrival - measured).count());
    if (second < perSecond.size()) ++perSecond[second];
  }
  const double rate = median(perSecond);
  state.counters["fps_median"] = rate;
  state.counters["fps_lowest"] = *std::min_element(perSecond.begin(), perSecond.end());
  state.counters["kB_per_frame"] =
      arrivals.empty() ? 0
                       : static_cast<double>(bytes) / 1000.0 / static_cast<double>(arrivals.size());
  state.counters["keyframes"] = static_cast<double>(keyframes);
  state.counters["host_cpu_percent"] = 100 * cpu / seconds;
  state.counters["seconds"] = seconds;
  medians()[std::string(motion == Motion::square ? "StreamSquare/" : "StreamScroll/") +
            sizeName(state)] = rate;
}

BENCHMARK(Encode)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CaptureConvert)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// The third argument: 0 the moving square, 1 the scrolling screen.
BENCHMARK(Stream)
    ->Args({1280, 720, 0})
    ->Args({1920, 1080, 0})
    ->Args({1280, 720, 1})
    ->Args({1920, 1080, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(ScaleConvert)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertScale)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tapdeck

namespace {

void printLoad(const char* when) {
  double load[3] = {};
  if (::getloadavg(load, 3) == 3) {
    std::cout << "load average " << when << ": " << load[0] << " " << load[1] << " " << load[2]
              << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  printLoad("before");
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printLoad("after");
  const auto& values = tapdeck::medians();
  for (const char* size : {"1280x720", "1920x1080"}) {
    const auto alone = values.find(std::string("Encode/") + size);
    if (alone != values.end() && alone->second > 0) {
      std::cout << size << ": the encoder alone " << 1000 / alone->second
                << " frames/s (from its median time per frame)";
      for (const char* motion : {"Square", "Scroll"}) {
        const auto stream = values.find(std::string("Stream") + motion + "/" + size);
        if (stream != values.end()) {
          std::cout << "; streamed (" << motion << ") " << stream->second
                    << " frames/s (median second)";
        }
      }
      std::cout << "\n";
    }
    const auto encode = values.find(std::string("Encode/") + size);
    const auto capture = values.find(std::string("CaptureConvert/") + size);
    if (encode == values.end() || capture == values.end() || encode->second <= 0) continue;
    std::cout << size << ": capture and conversion / encoding (medians) = "
              << capture->second / encode->second << "\n";
  }
  const auto convert = values.find("ConvertScale");
  const auto scale = values.find("ScaleConvert");
  if (convert != values.end() && scale != values.end() && convert->second > 0) {
    std::cout << "1920x1080 to 1280x720: scale then convert / convert then scale (medians) = "
              << scale->second / convert->second << "\n";
  }
  return 0;
}
