// The screen's two halves on this machine, in one run, so that their ratio means something:
//   Encode          the H.264 encoder alone (libx264 as the host sets it up), a frame at a time
//                   from submission to its handler, on pictures that move all over every frame
//   CaptureConvert  one capture on a private Xvfb of that size: DAMAGE read, MIT-SHM read,
//                   BGRA → I420 at the display's own size; the screen changes before each
//   ScaleConvert    1920×1080 BGRA to 1280×720 I420 as the capture does it (scale the BGRA,
//                   then convert), beside ConvertScale (convert, then scale the three planes)
// Per-frame medians in milliseconds are the counters; at the end the ratio of capture and
// conversion to encoding at each size, the figure the time outside the encoder is held to.
#include <benchmark/benchmark.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/avcodec/avcodec_video_encoder.hpp"
#include "platform/linux/bgra_frame_converter.hpp"
#include "platform/linux/x11_screen_grabber.hpp"
#include "support/private_x_server.hpp"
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
  auto grabber = X11ScreenGrabber::open(server.display(), error);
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
BENCHMARK(ScaleConvert)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertScale)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tapdeck

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& values = tapdeck::medians();
  for (const char* size : {"1280x720", "1920x1080"}) {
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
