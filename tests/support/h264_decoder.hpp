/*
 * Turns encoded frames back into planar pictures so that tests can inspect what an encoder
 * produced. Each frame's parameter sets and length-prefixed units are rewritten with start codes,
 * sent to libavcodec as one packet, and the pictures that come out are copied into frames of their
 * own. The decoder keeps its state between calls, so frames must be passed in stream order to one
 * instance. Check ready() first, since the other methods use the context without testing it.
 */
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/bytes.hpp"
#include "platform/video_encoder.hpp"
#include "platform/video_frame.hpp"

namespace tapdeck::testing {

// The NAL units of an AVC sample; nothing when the lengths do not cover the sample exactly.
inline std::optional<std::vector<ByteView>> avcUnits(ByteView sample) {
  // The views point into the sample's own bytes and are valid only as long as those are. An empty
  // sample gives an empty list, not nullopt.
  std::vector<ByteView> units;
  std::size_t offset = 0;
  while (offset < sample.size()) {
    if (sample.size() - offset < 4) return std::nullopt;
    // The length is big-endian: 00 00 00 02 65 88 reads as length 2, giving the unit 65 88 and
    // moving offset from 4 to 6, the end.
    const std::size_t length = (std::size_t{sample[offset]} << 24) |
                               (std::size_t{sample[offset + 1]} << 16) |
                               (std::size_t{sample[offset + 2]} << 8) | sample[offset + 3];
    offset += 4;
    // Comparing with the bytes left, rather than adding length to offset, cannot overflow. A zero
    // length is refused as well.
    if (length == 0 || length > sample.size() - offset) return std::nullopt;
    units.push_back(sample.subspan(offset, length));
    offset += length;
  }
  return units;
}

// libavcodec's H.264 decoder fed the way a phone would see the stream: parameter sets and
// samples, rebuilt into Annex B. Needs libavcodec linked into the test.
class H264Decoder {
 public:
  struct Picture {
    VideoFrame frame;
    AVPictureType type = AV_PICTURE_TYPE_NONE;
  };

  H264Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context_.reset(avcodec_alloc_context3(codec));
    if (codec == nullptr || !context_ || avcodec_open2(context_.get(), codec, nullptr) < 0) {
      // Dropping the context is how a failed setup shows: ready() then returns false.
      context_.reset();
    }
  }

  bool ready() const { return context_ != nullptr; }
  // The decoder's count of frames it holds back for reordering.
  int reorderDelay() const { return context_->has_b_frames; }

  // The pictures this frame let out (none when it failed to decode).
  std::vector<Picture> decode(const EncodedFrame& encoded) {
    Bytes annexB;
    auto append = [&](ByteView unit) {
      for (std::uint8_t byte : {0, 0, 0, 1}) annexB.push_back(byte);
      annexB.insert(annexB.end(), unit.begin(), unit.end());
    };
    for (const Bytes& set : encoded.parameterSets) append(set);
    // When the lengths do not add up, no unit of the sample is appended, only the parameter sets.
    if (auto units = avcUnits(encoded.sample)) {
      for (ByteView unit : *units) append(unit);
    }
    std::vector<Picture> pictures;
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                          [](AVPacket* p) { av_packet_free(&p); });
    packet->data = annexB.data();
    packet->size = static_cast<int>(annexB.size());
    if (avcodec_send_packet(context_.get(), packet.get()) < 0) return pictures;
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(),
                                                       [](AVFrame* f) { av_frame_free(&f); });
    // One packet may release no picture or several, because the decoder can hold frames back; the
    // loop ends once it wants more input or reports an error.
    while (avcodec_receive_frame(context_.get(), frame.get()) == 0) {
      Picture picture;
      picture.type = frame->pict_type;
      picture.frame.width = frame->width;
      picture.frame.height = frame->height;
      copyPlane(frame->data[0], frame->linesize[0], frame->width, frame->height, picture.frame.y);
      // Chroma planes are read at half size both ways, as in 4:2:0: a 1280x720 picture has 640x360
      // U and V planes.
      copyPlane(frame->data[1], frame->linesize[1], frame->width / 2, frame->height / 2,
                picture.frame.u);
      copyPlane(frame->data[2], frame->linesize[2], frame->width / 2, frame->height / 2,
                picture.frame.v);
      pictures.push_back(std::move(picture));
      av_frame_unref(frame.get());
    }
    return pictures;
  }

 private:
  static void copyPlane(const std::uint8_t* data, int stride, int width, int height,
                        std::vector<std::uint8_t>& out) {
    out.clear();
    for (int row = 0; row < height; ++row) {
      // Rows start stride bytes apart, which may be more than width; copying only width bytes
      // leaves the padding out. With width 6 and stride 32, row 1 starts at byte 32 and lands at
      // out[6].
      out.insert(out.end(), data + row * stride, data + row * stride + width);
    }
  }

  struct FreeContext {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
  };
  std::unique_ptr<AVCodecContext, FreeContext> context_;
};

}  // namespace tapdeck::testing
