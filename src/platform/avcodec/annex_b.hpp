#pragma once

#include <vector>

#include "core/bytes.hpp"

namespace tapdeck {

// The NAL units of an Annex B byte stream (units separated by 00 00 01 or 00 00 00 01), each
// without its start code and without the zero bytes that may pad it before the next one.
std::vector<ByteView> splitAnnexB(ByteView stream);

// Appends the NAL units of an Annex B stream to sample in the AVC form: each unit preceded by
// its length as 4 bytes, big-endian.
void appendAvcSample(ByteView annexB, Bytes& sample);

}  // namespace tapdeck
