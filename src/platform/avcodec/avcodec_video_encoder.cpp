/*
 * Turns captured YUV 4:2:0 frames into H.264 samples with libx264 through libavcodec. The factory
 * checks the settings, opens the codec, takes SPS and PPS from its extradata and hands all of it
 * to an encoder with its own worker thread. Callers only put jobs in a bounded queue under a
 * mutex; the worker takes them out, wraps each frame without copying, sends it to the codec and
 * pairs the resulting packets with the waiting handlers in order. Handlers run on the worker
 * without the mutex held, and none is begun once invalidation is seen.
 */
#include "platform/avcodec/avcodec_video_encoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/log.hpp"
#include "core/thread_name.hpp"
#include "platform/avcodec/annex_b.hpp"

namespace tapdeck {

const int AvcodecVideoEncoderFactory::queueFullStatus = AVERROR(ENOBUFS);

namespace {

std::string describe(int status) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(status, text, sizeof text);
  return text;
}

// The libavcodec free functions take the address of a pointer so they can null it; here that is
// the deleter's own parameter.
struct FreeContext {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using CodecContext = std::unique_ptr<AVCodecContext, FreeContext>;

struct FreeFrame {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct FreePacket {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// The frame's planes lent to libavcodec without a copy: each buffer keeps the captured frame
// alive until the encoder lets go of it.
void releaseFrame(void* opaque, std::uint8_t*) { delete static_cast<VideoFramePtr*>(opaque); }

// Returns null when an allocation fails; the buffers attached so far are then released with the
// frame. The caller must have checked the plane sizes, since the line sizes are derived from the
// frame's width alone.
std::unique_ptr<AVFrame, FreeFrame> wrap(const VideoFramePtr& frame) {
  std::unique_ptr<AVFrame, FreeFrame> wrapped(av_frame_alloc());
  if (!wrapped) return nullptr;
  wrapped->width = frame->width;
  wrapped->height = frame->height;
  wrapped->format = AV_PIX_FMT_YUV420P;
  const std::vector<std::uint8_t>* planes[] = {&frame->y, &frame->u, &frame->v};
  for (int index = 0; index < 3; ++index) {
    // av_buffer_create wants a mutable pointer; the read-only flag tells libavcodec not to write
    // into the shared frame.
    auto* data = const_cast<std::uint8_t*>(planes[index]->data());
    auto* owner = new VideoFramePtr(frame);
    wrapped->buf[index] = av_buffer_create(data, planes[index]->size(), &releaseFrame, owner,
                                           AV_BUFFER_FLAG_READONLY);
    if (wrapped->buf[index] == nullptr) {
      // A failed av_buffer_create has not taken over the owner, so releaseFrame will never run for
      // it.
      delete owner;
      return nullptr;
    }
    wrapped->data[index] = data;
    // Rows are packed without padding, and chroma has half the width: a 1280-wide frame gives
    // 1280, 640 and 640.
    wrapped->linesize[index] = index == 0 ? frame->width : frame->width / 2;
  }
  return wrapped;
}

// Keeps the codec from reading past the plane vectors. For 1280x720, luma must hold exactly 921600
// bytes and each chroma plane 230400.
bool planesFit(const VideoFrame& frame, int width, int height) {
  const auto luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  return frame.width == width && frame.height == height && frame.y.size() == luma &&
         frame.u.size() == luma / 4 && frame.v.size() == luma / 4;
}

class AvcodecVideoEncoder final : public VideoEncoder {
 public:
  AvcodecVideoEncoder(CodecContext context, std::vector<Bytes> parameterSets,
                      std::chrono::microseconds keyFrameInterval)
      : context_(std::move(context)),
        parameterSets_(std::move(parameterSets)),
        keyFrameInterval_(keyFrameInterval),
        worker_([this] {
          nameThisThread("td-x264");
          run();
        }) {}
  ~AvcodecVideoEncoder() override { invalidate(); }

  // Never waits for the codec. When the queue is full the oldest frame gives way to the new one,
  // so the delay stays bounded; after invalidation the frame and its handler are discarded without
  // a call.
  void encode(VideoFramePtr frame, std::chrono::microseconds presentationTime, bool forceKeyframe,
              OutputHandler handler) override {
    std::lock_guard lock(mutex_);
    if (invalidated_) return;
    if (queue_.size() >= AvcodecVideoEncoderFactory::maxQueuedFrames) {
      // A key frame request must survive the loss of its frame, so it passes to the frame being
      // added.
      forceKeyframe = forceKeyframe || queue_.front().forceKeyframe;
      // Kept for the worker to call, so that no handler runs on the caller's thread or under the
      // mutex.
      dropped_.push_back(std::move(queue_.front().handler));
      queue_.pop_front();
    }
    queue_.push_back(
        Job{std::move(frame), presentationTime.count(), forceKeyframe, std::move(handler)});
    wake_.notify_one();
  }

  void invalidate() override {
    {
      std::lock_guard lock(mutex_);
      invalidated_ = true;
      // Pending handlers are discarded, not called.
      queue_.clear();
      dropped_.clear();
    }
    wake_.notify_one();
    // From a handler (the worker itself) the flag is all that can be done; it stops after
    // the handler returns.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
  }

 private:
  struct Job {
    VideoFramePtr frame;
    std::int64_t presentationTime = 0;
    bool forceKeyframe = false;
    OutputHandler handler;
  };

  void run() {
    for (;;) {
      Job job;
      std::vector<OutputHandler> dropped;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return invalidated_ || !queue_.empty() || !dropped_.empty(); });
        if (invalidated_) return;
        // Both are taken out under the lock and used after it is released, so a handler may call
        // encode() or invalidate() without deadlock.
        dropped.swap(dropped_);
        if (!queue_.empty()) {
          job = std::move(queue_.front());
          queue_.pop_front();
        }
      }
      // Dropped frames are older than the job just taken, so answering them first keeps the
      // handlers in the order of submission.
      for (auto& handler : dropped) {
        deliver(handler, AvcodecVideoEncoderFactory::queueFullStatus, std::nullopt);
      }
      if (job.handler) encodeOne(std::move(job));
    }
  }

  // Runs on the worker only; the codec is touched nowhere else.
  void encodeOne(Job job) {
    if (!job.frame || !planesFit(*job.frame, context_->width, context_->height)) {
      deliver(job.handler, AVERROR(EINVAL), std::nullopt);
      return;
    }
    auto frame = wrap(job.frame);
    if (!frame) {
      deliver(job.handler, AVERROR(ENOMEM), std::nullopt);
      return;
    }
    // libx264 wants strictly growing times; the interface promises only growing ones.
    const std::int64_t time = lastTime_ == std::numeric_limits<std::int64_t>::min()
                                  ? job.presentationTime
                                  : std::max(job.presentationTime, lastTime_ + 1);
    // With a last time of 1000, a frame again stamped 1000 is sent as 1001.
    lastTime_ = time;
    frame->pts = time;
    // The time rule of the key frame interval: the codec only counts frames.
    const bool due = lastKeyTime_ && time - *lastKeyTime_ >= keyFrameInterval_.count();
    // With a 2 s interval and the last key frame at 500000 µs, a frame at 2500000 µs is due. This
    // matters when frames arrive more slowly than the expected rate, as the codec's frame count
    // would then stretch the interval.
    frame->pict_type = job.forceKeyframe || due ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    waiting_.push_back(Waiting{std::move(job.handler), time});
    const int sent = avcodec_send_frame(context_.get(), frame.get());
    if (sent < 0) {
      // A refused frame yields no packet. Its handler, the one just added at the back, must go, or
      // later packets would be paired with the wrong handlers.
      auto handler = std::move(waiting_.back().handler);
      waiting_.pop_back();
      deliver(handler, sent, std::nullopt);
      return;
    }
    receivePackets();
  }

  // With zero latency each frame's packet is ready at once; the queue of waiting handlers
  // keeps packets and handlers paired in order all the same.
  void receivePackets() {
    std::unique_ptr<AVPacket, FreePacket> packet(av_packet_alloc());
    if (!packet) return;
    for (;;) {
      const int received = avcodec_receive_packet(context_.get(), packet.get());
      // EAGAIN is the normal way out: the codec wants another frame before it gives more.
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
      if (waiting_.empty()) {
        av_packet_unref(packet.get());
        if (received < 0) return;
        continue;
      }
      Waiting waiting = std::move(waiting_.front());
      waiting_.pop_front();
      if (received < 0) {
        deliver(waiting.handler, received, std::nullopt);
        return;
      }
      EncodedFrame encoded;
      encoded.isKeyframe = (packet->flags & AV_PKT_FLAG_KEY) != 0;
      if (encoded.isKeyframe) {
        encoded.parameterSets = parameterSets_;
        // Any key frame restarts the interval, whether it was requested, due or chosen by the
        // codec.
        lastKeyTime_ = waiting.presentationTime;
      }
      // Each 3-byte start code becomes a 4-byte length, so the sample can outgrow the packet by a
      // byte per unit; the spare 16 usually avoid a reallocation.
      encoded.sample.reserve(static_cast<std::size_t>(packet->size) + 16);
      appendAvcSample(ByteView(packet->data, static_cast<std::size_t>(packet->size)),
                      encoded.sample);
      av_packet_unref(packet.get());
      deliver(waiting.handler, 0, std::move(encoded));
    }
  }

  // The lock covers only the check. Holding it during the call would deadlock a handler that calls
  // back into the encoder.
  void deliver(OutputHandler& handler, int status, std::optional<EncodedFrame> frame) {
    {
      std::lock_guard lock(mutex_);
      if (invalidated_) return;
    }
    // invalidate() joins this thread, so a handler begun here ends before it returns.
    if (handler) handler(status, std::move(frame));
  }

  // A frame the codec has accepted but not yet answered, with its time as sent, after any
  // adjustment.
  struct Waiting {
    OutputHandler handler;
    std::int64_t presentationTime = 0;
  };

  // The worker's own state.
  CodecContext context_;
  const std::vector<Bytes> parameterSets_;
  const std::chrono::microseconds keyFrameInterval_;
  std::deque<Waiting> waiting_;
  std::int64_t lastTime_ = std::numeric_limits<std::int64_t>::min();
  // Empty until the first key frame comes out, so the time rule cannot apply before that.
  std::optional<std::int64_t> lastKeyTime_;

  // Shared with the callers, under mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  // Handlers of frames pushed out of queue_, waiting for the worker to report queueFullStatus.
  std::vector<OutputHandler> dropped_;
  bool invalidated_ = false;

  std::thread worker_;  // last: it starts once everything it uses exists
};

VideoEncoderFactory::Made failure(int status, std::string error) {
  logger("screen")->debug("encoder: {}", error);
  return VideoEncoderFactory::Made{nullptr, status, std::move(error)};
}

}  // namespace

// On failure the result has a null encoder, a libavutil error code and a text.
VideoEncoderFactory::Made AvcodecVideoEncoderFactory::make(const EncoderSettings& settings) {
  // libx264 reports every session's statistics at info level through libavutil's global log;
  // only its errors belong in the host's output.
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    // The level is global to the process, so it is only ever lowered; a quieter setting stays.
    if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
  });
  // 4:2:0 chroma halves both dimensions, so odd sizes cannot be represented by the plane layout
  // used here.
  if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 != 0 ||
      settings.height % 2 != 0 || settings.averageBitRate <= 0 || settings.expectedFrameRate <= 0) {
    return failure(AVERROR(EINVAL), "unusable encoder settings " + std::to_string(settings.width) +
                                        "x" + std::to_string(settings.height));
  }
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) {
    return failure(AVERROR_ENCODER_NOT_FOUND, "libavcodec has no libx264 encoder");
  }
  CodecContext context(avcodec_alloc_context3(codec));
  if (!context) return failure(AVERROR(ENOMEM), "cannot allocate the encoder");
  context->width = settings.width;
  context->height = settings.height;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  // Ticks of one microsecond, so presentation times serve as pts unchanged.
  context->time_base = AVRational{1, 1000000};
  context->framerate = AVRational{settings.expectedFrameRate, 1};
  context->bit_rate = settings.averageBitRate;
  // Capped at the average, with half a second of buffer: a burst of change costs quality
  // rather than a backlog of bytes in front of the phone.
  context->rc_max_rate = settings.averageBitRate;
  context->rc_buffer_size = static_cast<int>(
      std::min<std::int64_t>(settings.averageBitRate / 2, std::numeric_limits<int>::max()));
  const auto keyInterval = settings.maxKeyFrameInterval.count() * settings.expectedFrameRate;
  // An interval count of 2 at 30 frames per second gives 60 frames; a count of 0 is raised to 1.
  context->gop_size = static_cast<int>(std::clamp<std::int64_t>(keyInterval, 1, 1 << 20));
  // Without B-frames packets leave in the order the frames went in, which the pairing with waiting
  // handlers relies on.
  context->max_b_frames = 0;
  context->thread_count = 2;
  // SPS and PPS go to the extradata, once, instead of into every key frame's packet.
  context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  AVDictionary* options = nullptr;
  av_dict_set(&options, "preset", "superfast", 0);
  av_dict_set(&options, "tune", "zerolatency", 0);
  av_dict_set(&options, "profile", "high", 0);
  av_dict_set(&options, "forced-idr", "1", 0);
  int opened = 0;
  {
    // libx264 starts its threads here; they are the encoder's too.
    ThreadNameWhile encoderThreads("td-x264");
    opened = avcodec_open2(context.get(), codec, &options);
  }
  // avcodec_open2 leaves the options it did not recognise in the dictionary; they are logged and
  // do not stop the encoder.
  for (const AVDictionaryEntry* left = av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX);
       left != nullptr; left = av_dict_get(options, "", left, AV_DICT_IGNORE_SUFFIX)) {
    logger("screen")->debug("encoder option {} not taken", left->key);
  }
  av_dict_free(&options);
  if (opened < 0) return failure(opened, "cannot open libx264: " + describe(opened));

  std::vector<Bytes> parameterSets;
  for (ByteView unit : splitAnnexB(
           ByteView(context->extradata, static_cast<std::size_t>(context->extradata_size)))) {
    // The low five bits of the first byte are the NAL unit type, 7 for SPS and 8 for PPS: 0x67
    // gives 7. Other units, such as SEI, are skipped. splitAnnexB returns no empty units, so the
    // first byte exists.
    const int type = unit[0] & 0x1f;
    if (type == 7 || type == 8) parameterSets.emplace_back(unit.begin(), unit.end());
  }
  if (parameterSets.size() != 2) {
    return failure(AVERROR_BUG, "libx264 gave " + std::to_string(parameterSets.size()) +
                                    " parameter sets instead of SPS and PPS");
  }
  Made made;
  made.encoder = std::make_unique<AvcodecVideoEncoder>(
      std::move(context), std::move(parameterSets),
      std::chrono::duration_cast<std::chrono::microseconds>(settings.maxKeyFrameInterval));
  return made;
}

}  // namespace tapdeck
